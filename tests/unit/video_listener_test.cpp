// The tap-event listener and the target check of the video path, over the
// in-memory capture platform and a fake tap.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/recorder_support.h"

namespace {

using namespace recorder_test;
using capture::CaptureMode;
using capture::CaptureStatus;
using zembro_lib::event_tracker::TrackerEvent;
using zembro_lib::event_tracker::TrackerEventType;
using ::testing::Contains;
using ::testing::HasSubstr;

// Each test starts with an app handle, a screen target (kind 0, id 7) and the Recording status, so
// the listener and the target check get past their early exits unless a test undoes one of these.
class VideoListener : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    set_handle();
    set_target(0, 7);
    // Paused and Stopped make the listener end at its next event (see the not-recording test), so
    // Recording must be set before any listener starts.
    capture::set_capture_status(CaptureStatus::Recording);
  }
};

// One row of the table: the event sent to a fresh listener, the mode set before it and expected
// after it, the step expected after it, and the line that must show up.
struct KindCase {
  const char* name;
  TrackerEvent event;
  CaptureMode mode_before;
  CaptureMode mode_after;
  std::uint32_t step_after;  // from 4
  const char* line;          // a log line, or the standard-output line when it starts with "I AM"
};

// The video shortcut with true and with false. In the table, neither changes the mode: SlideOn
// stays in Screenshot and SlideOff stays in Video, though both print the video-mode line.
const TrackerEventType shortcut_on = TrackerEventType::video_short_cut(true);
const TrackerEventType shortcut_off = TrackerEventType::video_short_cut(false);

// Presses and slide switches are numbered by the screenshot path for both
// paths (capture/step_counter.h): here they change nothing.
const char* const numbered_elsewhere = "Press is numbered by the screenshot path, skip";
// Every row starts at step 4 and ends at step 4, so no event kind here moves the step. Only scroll
// and the two drags switch Screenshot to Video. The last row's x of 2000 floors onto screen 8, as
// 1921.5 does in the screen-target test.
const KindCase kind_cases[] = {
    {"LeftPress", {11, TrackerEventType::LeftMouseDown, {100.0, 100.0}}, CaptureMode::Video, CaptureMode::Video, 4,
     numbered_elsewhere},
    {"RightPress", {11, TrackerEventType::RightMouseDown, {1919.9, 0.0}}, CaptureMode::Screenshot,
     CaptureMode::Screenshot, 4, numbered_elsewhere},
    {"Scroll", {11, TrackerEventType::ScrollWheel, {10.0, 10.0}}, CaptureMode::Screenshot, CaptureMode::Video, 4,
     "I AM VIDEO MODE"},
    {"LeftDrag", {11, TrackerEventType::LeftMouseDragged, {10.0, 10.0}}, CaptureMode::Screenshot, CaptureMode::Video,
     4, "I AM VIDEO MODE"},
    {"RightDrag", {11, TrackerEventType::RightMouseDragged, {10.0, 10.0}}, CaptureMode::Screenshot, CaptureMode::Video,
     4, "I AM VIDEO MODE"},
    {"SlideOn", {0, shortcut_on, {0.0, 0.0}}, CaptureMode::Screenshot, CaptureMode::Screenshot, 4, "I AM VIDEO MODE"},
    {"SlideOff", {0, shortcut_off, {0.0, 0.0}}, CaptureMode::Video, CaptureMode::Video, 4, "I AM VIDEO MODE"},
    // Screen 8 is not the target: nothing changes.
    {"ScrollOnOtherScreen", {11, TrackerEventType::ScrollWheel, {2000.0, 10.0}}, CaptureMode::Screenshot,
     CaptureMode::Screenshot, 4, "Event is not video short cut and target is not clicked, skip"},
};

// Joins the fixture's setup to the KindCase parameter, so each row runs with a handle, target 7
// and the Recording status.
class ListenerKinds : public VideoListener, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ListenerKinds, EventChangesStepAndModeAsItsKindSays) {
  const KindCase& c = GetParam();
  // The step is always 4 so that step_after can be compared against a known start; the mode comes
  // from the row.
  set_step_and_mode(4, c.mode_before);
  ::testing::internal::CaptureStdout();
  // The listener runs on its own detached thread. The test learns what it did only through the
  // logs, the captured output and step() and mode(), after settle().
  std::thread(capture::listen_event_tracker).detach();
  send(c.event);
  settle();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(step(), c.step_after);
  EXPECT_EQ(mode(), c.mode_after);
  const std::string line = c.line;
  // Standard-output lines are matched between newlines, so a longer line that merely contains the
  // text does not pass.
  if (line.starts_with("I AM")) {
    EXPECT_THAT(out, HasSubstr("\n" + line + "\n"));
  } else {
    // Log-line rows must also not announce video mode, so a skipped event cannot print that line
    // as well.
    EXPECT_THAT(logs_.lines(), Contains(line));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("I AM VIDEO MODE")));
  }
  // The line right after "Event received" must be the skip line. Any focus, screen or window check
  // logged in between would fail this test.
  if (line == numbered_elsewhere) {
    // Skipped as it arrives: no target check (focus, screen or window) before it.
    const auto lines = logs_.lines();
    const auto arrived =
        std::find(lines.begin(), lines.end(), "Event received: " + zembro_lib::event_tracker::to_string(c.event));
    // Both guards come before the dereference, so a missing arrival line or a last-line arrival
    // stops the test instead of reading past the end.
    ASSERT_NE(arrived, lines.end());
    ASSERT_NE(arrived + 1, lines.end());
    EXPECT_EQ(*(arrived + 1), numbered_elsewhere);
  }
  EXPECT_THAT(logs_.lines(), Contains("Event received: " + zembro_lib::event_tracker::to_string(c.event)));
  // The count matches the listeners this test started; the two-listener test passes 2.
  end_listeners(1);
}

// The row name becomes the test's suffix, e.g.
// Table/ListenerKinds.EventChangesStepAndModeAsItsKindSays/Scroll.
INSTANTIATE_TEST_SUITE_P(Table, ListenerKinds, ::testing::ValuesIn(kind_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(VideoListener, VideoShortcutPassesWhileOwnWindowHasFocusAndScrollDoesNot) {
  // With the focus query answering true, every scroll is skipped as a click on the program's own
  // window, while the shortcut is still handled.
  capture::set_own_window_focus_query([](const framework::App&) { return true; });
  std::thread(capture::listen_event_tracker).detach();
  send({11, TrackerEventType::ScrollWheel, {100.0, 100.0}});
  send({0, shortcut_on, {0.0, 0.0}});
  settle();
  // Screenshot remains because both scrolls were skipped and the shortcut by itself does not
  // switch the mode, as in the SlideOn row.
  EXPECT_EQ(mode(), CaptureMode::Screenshot);
  EXPECT_EQ(logs_.count_starting_with("Tracker event received - : "), 1u);  // the shortcut
  EXPECT_EQ(logs_.count_starting_with("Quorvel window clicked, skip"), 2u);  // the scroll and the settling scroll
  end_listeners(1);
}

TEST_F(VideoListener, EventWhileNotRecordingEndsTheListenerAndChangesNothing) {
  // Each pass starts a new listener, because the one from the previous pass has already ended.
  for (CaptureStatus s : {CaptureStatus::Paused, CaptureStatus::Stopped}) {
    SCOPED_TRACE(std::string(capture::to_string(s)));
    set_step_and_mode(3, CaptureMode::Screenshot);
    capture::set_capture_status(s);
    // The baseline count lets each pass wait for exactly one more listener to end.
    const std::size_t dead = logs_.count_starting_with("I AM DEAD EVENT TRACKER");
    std::thread(capture::listen_event_tracker).detach();
    send({0, shortcut_on, {0.0, 0.0}});
    // No end_listeners afterwards: the listener has already ended itself.
    ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("I AM DEAD EVENT TRACKER") == dead + 1; }));
    EXPECT_EQ(step(), 3u);
    EXPECT_EQ(mode(), CaptureMode::Screenshot);
    EXPECT_THAT(logs_.lines(), Contains("Capture will be stopped"));
  }
}

// Both listeners read the same events. Twenty scrolls giving twenty "Event received" lines, not
// forty, shows that each event is taken by only one listener.
TEST_F(VideoListener, TwoListenersShareTheEventsEachHandledOnce) {
  std::thread(capture::listen_event_tracker).detach();
  std::thread(capture::listen_event_tracker).detach();
  for (int i = 0; i < 20; ++i) send({11, TrackerEventType::ScrollWheel, {5.0, 5.0}});
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("Tracker event received - : ") == 20; }));
  EXPECT_EQ(mode(), CaptureMode::Video);
  EXPECT_EQ(logs_.count_starting_with("Event received: "), 20u);
  end_listeners(2);
}

TEST_F(VideoListener, DisableEventEndsTheListenerOnStandardOutput) {
  set_step_and_mode(2, CaptureMode::Screenshot);
  ::testing::internal::CaptureStdout();
  std::thread(capture::listen_event_tracker).detach();
  send({11, TrackerEventType::Disable, {5.0, 5.0}});
  // The Disable event is waited for through its log line, so the checks below run after the
  // listener has ended.
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("Tracker event received - : ") == 1; }));
  EXPECT_EQ(mode(), CaptureMode::Screenshot);
  // Ended: a later scroll is not handled until another listener comes.
  send({11, TrackerEventType::ScrollWheel, {5.0, 5.0}});
  // For 100 ms no second "Event received" line appears, showing the scroll stays unhandled while
  // no listener runs.
  EXPECT_TRUE(nothing_for(100ms, [&] { return logs_.count_starting_with("Event received: ") > 1; }));
  EXPECT_EQ(logs_.count_starting_with("Event received: "), 1u);
  // Printed after the line above, well within the window just waited.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("\nI AM DEAD EVENT TRACKER\n"));
  // A new listener picks up the scroll still waiting and switches the mode to Video; the step
  // stays at 2.
  std::thread(capture::listen_event_tracker).detach();
  ASSERT_TRUE(wait_until([&] { return mode() == CaptureMode::Video; }));
  EXPECT_EQ(step(), 2u);
  end_listeners(1);
}

TEST(VideoListenerBeforeAnyStart, EmptyTrackerHolderEndsTheListenerAtOnce) {
  // A fresh process, whose holder no recording has filled yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The listener has to return by itself for exit(0) to be reached; a hang or crash in the child
  // fails the test.
  EXPECT_EXIT(
      {
        capture::listen_event_tracker();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The target check on its own.

TEST_F(VideoListener, ScreenTargetIsTheScreenUnderThePoint) {
  const struct {
    double x, y;
    std::uint32_t target;
    bool counts;
  } cases[] = {{0.0, 0.0, 7, true}, {1920.0, 1080.0, 7, true}, {1920.5, 10.0, 7, true}, {1921.5, 10.0, 7, false}, {1921.5, 10.0, 8, true},
               {-5.0, 10.0, 7, false}, {100.0, 5000.0, 7, false}, {std::nan(""), 10.0, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + " on " + std::to_string(c.target));
    set_target(0, c.target);
    EXPECT_EQ(capture::check_target_clicked(c.x, c.y), c.counts);
    // The outcome is read from the last log line as well as from the return value.
    EXPECT_EQ(logs_.lines().back(), c.counts
                                        ? "[check_target_clicked] Target monitor is active, click tracking allowed"
                                        : "[check_target_clicked] Target monitor is not active, skip click tracking");
  }
}

TEST_F(VideoListener, PointIsFlooredBeforeTheScreenLookup) {
  // A screen left of the origin, listed after the one at the origin: only
  // the floor of -0.5 (-1) lies on it; a rounding towards zero would find
  // the screen at the origin first.
  targets_.library.monitor_list = {monitor(8, 0, 0), monitor(7, -1920, 0)};
  set_target(0, 7);
  EXPECT_TRUE(capture::check_target_clicked(-0.5, 10.7));
  // 0.5 floors to 0, which is on screen 8 at the origin, so target 7 does not count.
  EXPECT_FALSE(capture::check_target_clicked(0.5, 10.7));
}

TEST_F(VideoListener, TargetNotYetStoredByTheFrameThreadCountsNothing) {
  set_target(0, 0);  // as after start, before the frame thread prepared the capture
  EXPECT_FALSE(capture::check_target_clicked(100.0, 100.0));
  EXPECT_THAT(logs_.lines(), Contains("[check_target_clicked] Target monitor is not active, skip click tracking"));
}

TEST_F(VideoListener, WindowTargetIsTheFrontmostWindow) {
  // Kind 1 makes the target a window, id 42, checked against the fake frontmost window.
  set_target(1, 42);
  zembro_lib::platform::FrontmostWindowInfo front;
  front.title = "Report \"Q3\"";
  front.app_name = "Editor";
  front.executable_path = "/usr/bin/editor";
  front.window_number = 42;
  front.width = front.height = 300;
  targets_.frontmost.info = front;
  EXPECT_TRUE(capture::check_target_clicked(-9999.0, -9999.0));  // wherever the window is: the fake says it is there
  const auto lines = logs_.lines();
  ASSERT_GE(lines.size(), 3u);
  // The app name and the title are logged in quotes, with the title's own quotes escaped.
  EXPECT_EQ(lines[lines.size() - 3],
            "[check_target_clicked] Active window id: 42 (\"Editor\" - \"Report \\\"Q3\\\"\"), target window id: 42");
  EXPECT_EQ(lines[lines.size() - 2], "[check_target_clicked] Click tracking allowed");
  EXPECT_EQ(lines.back(), "APP PATH \"/usr/bin/editor\", false");

  // Another frontmost window number makes the target inactive.
  targets_.frontmost.info->window_number = 43;
  EXPECT_FALSE(capture::check_target_clicked(0.0, 0.0));
  EXPECT_EQ(logs_.lines().back(), "[check_target_clicked] Target window is not active, click tracking skipped");

  // With no frontmost window data at all, the check fails and logs an error line.
  targets_.frontmost.info.reset();
  EXPECT_FALSE(capture::check_target_clicked(0.0, 0.0));
  EXPECT_EQ(logs_.lines().back(), "Error getting active window data");
}

// The target keeps the focus while the desktop or another program's window
// is pressed (some window managers): the window under the point decides.
TEST_F(VideoListener, WindowTargetCountsOnlyWhereThePressLandsOnIt) {
  set_target(1, 42);
  zembro_lib::platform::FrontmostWindowInfo front;
  front.window_number = 42;
  front.width = front.height = 300;
  targets_.frontmost.info = front;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>> asked;
  // The fake records every query and says the press lands on the window only when x >= 0.
  targets_.press_target.set([&](std::int32_t x, std::int32_t y, std::uint32_t window) {
    asked.emplace_back(x, y, window);
    return x >= 0;
  });
  // -0.5 floors to -1, so the fake refuses it; 20.0 is passed on as 20. The vector below checks
  // both calls.
  EXPECT_FALSE(capture::check_target_clicked(-0.5, 10.7));
  EXPECT_EQ(logs_.lines().back(), "[check_target_clicked] Press is not on the target window, click tracking skipped");
  EXPECT_TRUE(capture::check_target_clicked(20.0, 10.0));
  EXPECT_EQ(asked, (std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>>{{-1, 10, 42}, {20, 10, 42}}));

  // A screen target is the whole screen, the desktop included.
  set_target(0, 7);
  // A screen target never asks the press-target query, so the recorded calls stay at two.
  EXPECT_TRUE(capture::check_target_clicked(0.0, 10.0));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(VideoListener, OwnFocusedWindowAndMissingHandleCountNothing) {
  capture::set_own_window_focus_query([](const framework::App&) { return true; });
  EXPECT_FALSE(capture::check_target_clicked(10.0, 10.0));
  EXPECT_EQ(logs_.lines().back(), "Quorvel window clicked, skip");

  // After reset_state the handle check refuses first and logs its own line.
  capture::reset_state();
  EXPECT_FALSE(capture::check_target_clicked(10.0, 10.0));
  EXPECT_EQ(logs_.lines().back(), "App handle is none, skip click tracking");
}

}  // namespace
