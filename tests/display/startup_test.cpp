// Start-up of the whole program in this process, with the permission answers
// of a fake, under a real X server and window manager.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "lib.h"
#include "platform/fake/fake_permissions.h"
#include "support/temp_home.h"

namespace {

struct Seen {
  bool main = false;
  std::string main_title;
  bool permissions_window = false;
  // What the set-up asked; the pages ask again later (the permissions page polls).
  int screen_capture_asked = 0;
  int accessibility_asked = 0;
};

// Starts the program, waits until the main window's page has shown itself
// (or 30 s have passed), looks at the windows and ends the program.
Seen start_and_look(zembro_lib::platform::fake::FakePermissions& permissions, const test_support::TempHome& home) {
  const zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::Permissions> guard(permissions);
  Seen seen;
  const int code = zembro_lib::run_with([&](framework::App& app) {
    seen.screen_capture_asked = permissions.screen_capture_asked;
    seen.accessibility_asked = permissions.accessibility_asked;
    std::thread([&seen, &home, app] {
      using namespace std::chrono_literals;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      std::optional<framework::Window> main;
      while (!(main = app.get_window("main")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
      if (main) {
        // The embedded pages answer from inside the window: which page the
        // router shows goes into the log through the bridge. Asked again each
        // second, since a question asked before the page has loaded is lost.
        while (home.log_text().find("page shown: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
          main->eval(R"JS(window.__QUORVEL__ && document.querySelector("[data-page]") &&
              window.__QUORVEL__.invoke("plugin:log|log", {level: 3, message: "page shown: " +
                  document.querySelector("[data-page]").dataset.page}))JS");
          std::this_thread::sleep_for(1s);
        }
        seen.main = main->is_visible();
        seen.main_title = main->title();
      }
      if (auto p = app.get_window("qv_permissions_settings")) seen.permissions_window = p->is_visible();
      app.exit(0);
    }).detach();
  });
  EXPECT_EQ(code, 0);
  return seen;
}

TEST(Startup, BothPermissionsGrantedShowsOnlyTheMainWindow) {
  test_support::TempHome home;
  zembro_lib::platform::fake::FakePermissions permissions;
  const Seen seen = start_and_look(permissions, home);
  EXPECT_TRUE(seen.main);
  EXPECT_EQ(seen.main_title, "Quorvel");
  EXPECT_FALSE(seen.permissions_window);
  EXPECT_EQ(seen.screen_capture_asked, 1);
  EXPECT_EQ(seen.accessibility_asked, 1);
  EXPECT_EQ(home.log_text().find("Opening permissions settings"), std::string::npos);
  EXPECT_NE(home.log_text().find("page shown: login"), std::string::npos) << home.log_text();
}

TEST(Startup, AMissingPermissionOpensThePermissionsWindow) {
  for (const bool screen_missing : {true, false}) {
    test_support::TempHome home;
    zembro_lib::platform::fake::FakePermissions permissions;
    (screen_missing ? permissions.screen_capture : permissions.accessibility) = false;
    const Seen seen = start_and_look(permissions, home);
    EXPECT_TRUE(seen.main);
    EXPECT_TRUE(seen.permissions_window);
    // Both questions are asked even when the first already says no.
    EXPECT_EQ(seen.screen_capture_asked, 1);
    EXPECT_EQ(seen.accessibility_asked, 1);
    EXPECT_NE(home.log_text().find("][INFO][zembro_lib] Opening permissions settings\n"), std::string::npos)
        << home.log_text();
  }
}

TEST(Startup, EndingSignalsEndTheProgramWithZeroAndTheLogSaysWhy) {
  for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    test_support::TempHome home;
    zembro_lib::platform::fake::FakePermissions permissions;
    const zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::Permissions> guard(permissions);
    const int code = zembro_lib::run_with([signal = number](framework::App& app) {
      std::thread([signal, app] {
        app.run_on_main_sync([] {});  // the event loop runs, and with it the signal watch
        kill(getpid(), signal);
      }).detach();
    });
    EXPECT_EQ(code, 0);
    const std::string log = home.log_text();
    EXPECT_NE(log.find(std::string("Ending on ") + name), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Asked to end (") + name + "); no recording is under way"), std::string::npos);
  }
}

}  // namespace
