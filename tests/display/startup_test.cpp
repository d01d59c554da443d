// Start-up of the whole program in this process, with the permission answers
// of a fake, under a real X server and window manager.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lib.h"
#include "platform/fake/fake_permissions.h"
#include "support/temp_home.h"

namespace {

struct Seen {
  bool main = false;
  std::string main_title;
  bool permissions_window = false;
};

// Starts the program, waits until its windows have settled, and ends it.
Seen start_and_look(zembro_lib::platform::fake::FakePermissions& permissions) {
  zembro_lib::platform::set_permissions(&permissions);
  Seen seen;
  const int code = zembro_lib::run_with([&](framework::App& app) {
    std::thread([&seen, app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      if (auto main = app.get_window("main")) {
        seen.main = main->is_visible();
        seen.main_title = main->title();
        // The embedded pages answer from inside the window: which page the
        // router shows goes into the log through the bridge. Nobody is
        // signed in, so the guard sends the main window to the sign-in page.
        main->eval(R"JS(window.__QUORVEL__.invoke("plugin:log|log", {level: 3, message: "page shown: " +
            (document.querySelector("[data-page]") || {dataset: {page: "none"}}).dataset.page}))JS");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      if (auto p = app.get_window("qv_permissions_settings")) seen.permissions_window = p->is_visible();
      app.exit(0);
    }).detach();
  });
  zembro_lib::platform::set_permissions(nullptr);
  EXPECT_EQ(code, 0);
  return seen;
}

TEST(Startup, BothPermissionsGrantedShowsOnlyTheMainWindow) {
  test_support::TempHome home;
  zembro_lib::platform::fake::FakePermissions permissions;
  const Seen seen = start_and_look(permissions);
  EXPECT_TRUE(seen.main);
  EXPECT_EQ(seen.main_title, "Quorvel");
  EXPECT_FALSE(seen.permissions_window);
  EXPECT_EQ(permissions.screen_capture_asked, 1);
  EXPECT_EQ(permissions.accessibility_asked, 1);
  EXPECT_EQ(home.log_text().find("Opening permissions settings"), std::string::npos);
  EXPECT_NE(home.log_text().find("page shown: login"), std::string::npos) << home.log_text();
}

TEST(Startup, AMissingPermissionOpensThePermissionsWindow) {
  for (const bool screen_missing : {true, false}) {
    test_support::TempHome home;
    zembro_lib::platform::fake::FakePermissions permissions;
    (screen_missing ? permissions.screen_capture : permissions.accessibility) = false;
    const Seen seen = start_and_look(permissions);
    EXPECT_TRUE(seen.main);
    EXPECT_TRUE(seen.permissions_window);
    // Both questions are asked even when the first already says no.
    EXPECT_EQ(permissions.accessibility_asked, 1);
    EXPECT_NE(home.log_text().find("][INFO][zembro_lib] Opening permissions settings\n"), std::string::npos)
        << home.log_text();
  }
}

}  // namespace
