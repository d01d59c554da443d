// The main-window shortcut pressed for real on the X server.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "lib.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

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

TEST(GlobalShortcuts, MainWindowShortcutBringsBackTheMinimisedMainWindow) {
  test_support::TempHome home;
  bool minimised = false, counted_hidden = false, back = false;
  zembro_lib::run_with([&](framework::App& app) {
    std::thread([&, app] {
      auto main = app.get_window("main");
      if (!main || !wait_for([&] { return main->is_loaded(); })) return app.exit(1);
      main->minimize();
      minimised = wait_for([&] { return main->is_minimized(); });
      counted_hidden = !main->is_visible();
      std::system("xdotool key --clearmodifiers ctrl+shift+alt+i");
      back = wait_for([&] { return main->is_visible() && !main->is_minimized(); });
      app.exit(0);
    }).detach();
  });
  EXPECT_TRUE(minimised);
  EXPECT_TRUE(counted_hidden);
  EXPECT_TRUE(back);
}

TEST(GlobalShortcuts, HeldVideoSlideShortcutActsOnceUntilLetGo) {
  test_support::TempHome home;
  std::optional<test_support::LogCapture> log;  // made after start-up, which sends the log to the pages
  auto flips = [&] {
    return log->count_starting_with("start_video_slide_recording") + log->count_starting_with("end_video_slide_recording");
  };
  std::size_t held = 0, again = 0;
  zembro_lib::run_with([&](framework::App& app) {
    std::thread([&, app] {
      auto main = app.get_window("main");
      if (!main || !wait_for([&] { return main->is_loaded(); })) return app.exit(1);
      log.emplace();
      // Held for a second: the server repeats the key many times meanwhile.
      std::system("xdotool keydown --delay 0 shift+alt+v sleep 1 keyup --delay 0 v keyup alt keyup shift");
      wait_for([&] { return flips() > 0; });
      // The key was let go before xdotool returned: any repeat acts within this window.
      test_support::nothing_for(std::chrono::milliseconds(300), [&] { return flips() > 1; });
      held = flips();
      // Let go and pressed again: a second action, which also switches the slide back off.
      std::system("xdotool key --clearmodifiers shift+alt+v");
      wait_for([&] { return flips() > held; });
      again = flips();
      app.exit(0);
    }).detach();
  });
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(again, 2u);
}

}  // namespace
