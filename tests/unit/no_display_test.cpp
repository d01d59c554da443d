// Without an X server the X11 sources fail with the reason, or answer
// nothing and leave the reason they dropped in the debug log.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/capture_library.h"
#include "platform/event_tap.h"
#include "platform/frontmost_window.h"
#include "platform/permissions.h"
#include "platform/window_server.h"
#include "platform/x11/connection.h"
#include "unit/scoped_env.h"
#include "utils/debug_log.h"

namespace {

namespace platform = zembro_lib::platform;
namespace debug_log = zembro_lib::utils::debug_log;

// The error every X11 source is expected to report when no connection can be made.
constexpr std::string_view kNoServer = "cannot connect to the X server";

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointing DISPLAY at a display number nothing serves makes every connection attempt fail.
    env_.set("DISPLAY", ":4093");  // no server listens there
    // The sink records each debug line as "target: message" under the mutex, and lines() returns a
    // copy taken under the same lock.
    debug_log::set_sink([this](std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(target) + ": " + std::string(message));
    });
  }
  // The sink captures this, so it is removed before the fixture goes away.
  void TearDown() override { debug_log::set_sink(nullptr); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  ScopedEnv env_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(NoDisplay, FailuresCarryTheReason) {
  const auto opened = platform::x11::Connection::open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kNoServer);

  const auto window = platform::capture_library().capture_window(1);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), kNoServer);
  const auto display = platform::capture_library().capture_monitor(1);
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error(), kNoServer);

  // Even with a callback that always allows running, the tap fails at the start with the same
  // reason.
  const auto tap = platform::make_event_tap()->run({[] { return true; }, [](const platform::TapEvent&) {}});
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error(), kNoServer);
}

// These calls return an empty or false answer with no reason attached, so the reason must show up
// only in the debug log.
TEST_F(NoDisplay, AnswersWithoutTheReasonLogItAtDebugLevel) {
  const struct {
    std::string line;
    std::function<bool()> answers_nothing;
  } cases[] = {
      {"zembro_lib::platform::x11::capture_library: the window list could not be read",
       [] { return !platform::capture_library().windows(); }},
      {"zembro_lib::platform::x11::capture_library: the screen list could not be read",
       [] { return !platform::capture_library().monitors(); }},
      {"zembro_lib::platform::x11::window_server: the window stack could not be read",
       [] { return !platform::window_server().on_screen_windows(); }},
      {"zembro_lib::platform::x11::frontmost_window: the frontmost window could not be read",
       [] { return !platform::frontmost_window().query(); }},
      {"zembro_lib::platform::x11::permissions: the screen could not be read, so capture counts as not permitted",
       [] { return !platform::permissions().screen_capture_granted(); }},
      {"zembro_lib::platform::x11::permissions: the input extension could not be asked, so input counts as not "
       "permitted",
       [] { return !platform::permissions().accessibility_trusted(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(c.answers_nothing());
    // Each expected debug line ends with the connection error after its own wording.
    EXPECT_THAT(lines(), ::testing::Contains(c.line + ": " + std::string(kNoServer)));
  }
}

}  // namespace
