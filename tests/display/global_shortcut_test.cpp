// The main-window shortcut pressed for real on the X server.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "lib.h"
#include "support/temp_home.h"

namespace {

template <typename F>
bool wait_for(F condition, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

TEST(GlobalShortcuts, MainWindowShortcutShowsTheHiddenMainWindow) {
  test_support::TempHome home;
  // The inspector exists only where developer extras are on.
  setenv("QUORVEL_DEVTOOLS", "1", 1);
  bool hidden = false, shown = false, still_shown = false, inspector = false;
  zembro_lib::run_with([&](framework::App& app) {
    std::thread([&, app] {
      auto main = app.get_window("main");
      if (!main || !wait_for([&] { return main->is_loaded(); })) return app.exit(1);
      main->hide();
      hidden = !main->is_visible();
      // Press and release: the press shows the window, the release does nothing.
      std::system("xdotool key --clearmodifiers ctrl+shift+alt+i");
      shown = wait_for([&] { return main->is_visible(); });
      // Pressed again while visible, it opens the inspector and leaves the window as it is.
      std::system("xdotool key --clearmodifiers ctrl+shift+alt+i");
      inspector = wait_for([] { return std::system("xdotool search --name 'Web Inspector' >/dev/null 2>&1") == 0; });
      still_shown = main->is_visible();
      app.exit(0);
    }).detach();
  });
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(still_shown);
  EXPECT_TRUE(inspector);
}

}  // namespace
