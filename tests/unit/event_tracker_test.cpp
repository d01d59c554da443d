/*
 * Checks the event tracker against a fake event tap. Tap events reach the receiver only after init
 * and enable. Short-cut events are sent straight into the channel whether the tracker is on or
 * off. A tap that fails to start is logged once and never started again. Copies of a tracker share
 * its flags and its channel.
 */
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/wait.h"

#include "capture/event_tracker/event_tracker.h"
#include "framework/log.h"
#include "platform/fake/fake_event_tap.h"

namespace {

using namespace std::chrono_literals;
using zembro_lib::event_tracker::EventTracker;
using zembro_lib::event_tracker::TrackerEvent;
using zembro_lib::event_tracker::TrackerEventType;
using zembro_lib::platform::TapEvent;
using zembro_lib::platform::TapEventKind;
using zembro_lib::platform::fake::FakeEventTap;

// Floats always show a fractional part: 0 prints as 0.0, -0.0 keeps its sign, and 1e20 is written
// out in full.
TEST(TrackerEventText, NamesEveryFieldInOrder) {
  struct Case {
    TrackerEvent event;
    const char* text;
  };
  const Case cases[] = {
      {{4711, TrackerEventType::LeftMouseDown, {812.5, 400.0}},
       "TrackerEvent { pid: 4711, event_type: LeftMouseDown, location: (812.5, 400.0) }"},
      {{0, TrackerEventType::video_short_cut(true), {0, 0}},
       "TrackerEvent { pid: 0, event_type: VideoShortCut(true), location: (0.0, 0.0) }"},
      {{0, TrackerEventType::video_short_cut(false), {0, 0}},
       "TrackerEvent { pid: 0, event_type: VideoShortCut(false), location: (0.0, 0.0) }"},
      {{-1, TrackerEventType::ScrollWheel, {-1920.0, 0.1}},
       "TrackerEvent { pid: -1, event_type: ScrollWheel, location: (-1920.0, 0.1) }"},
      {{7, TrackerEventType::RightMouseDragged, {1e20, 1.0 / 3}},
       "TrackerEvent { pid: 7, event_type: RightMouseDragged, location: (100000000000000000000.0, "
       "0.3333333333333333) }"},
      {{9, TrackerEventType::Disable, {0.5, -0.0}},
       "TrackerEvent { pid: 9, event_type: Disable, location: (0.5, -0.0) }"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.event), c.text);
}

// The log lines at Error level for the time of a test.
struct ErrorLines : test_support::LogCapture {
  ErrorLines() : LogCapture(5) {}
};

// Polls try_recv until it yields a value or the timeout passes. The assignment inside the lambda
// keeps the last attempt, so a timeout returns nullopt.
std::optional<TrackerEvent> receive(const EventTracker& tracker, std::chrono::milliseconds timeout = 2s) {
  std::optional<TrackerEvent> e;
  test_support::wait_until([&] { return (e = tracker.receiver.try_recv()).has_value(); }, timeout);
  return e;
}

class TapTracker : public ::testing::Test {
 protected:
  // Ends the fake tap after each test, including one that failed an assertion.
  void TearDown() override { tap_->finish(); }
  std::shared_ptr<FakeEventTap> tap_ = std::make_shared<FakeEventTap>();
};

TEST_F(TapTracker, ForwardsOnlyWhileSwitchedOn) {
  auto tracker = EventTracker::create(tap_);
  // A new tracker starts with both flags off; only init sets is_initialized.
  EXPECT_FALSE(tracker.is_listening->load());
  EXPECT_FALSE(tracker.is_initialized->load());
  tracker.init();
  EXPECT_TRUE(tracker.is_initialized->load());

  tap_->inject({TapEventKind::LeftMouseDown, 4711, 812.5, 400.0});
  // Once the tap has handled the event, an empty receiver means the event was dropped, not that it
  // is still on its way.
  ASSERT_TRUE(tap_->wait_handled());
  EXPECT_FALSE(tracker.receiver.try_recv());

  tracker.enable();
  const std::pair<TapEventKind, TrackerEventType> kinds[] = {
      {TapEventKind::LeftMouseDown, TrackerEventType::LeftMouseDown},
      {TapEventKind::RightMouseDown, TrackerEventType::RightMouseDown},
      {TapEventKind::LeftMouseDragged, TrackerEventType::LeftMouseDragged},
      {TapEventKind::RightMouseDragged, TrackerEventType::RightMouseDragged},
      {TapEventKind::ScrollWheel, TrackerEventType::ScrollWheel},
  };
  // All events are injected before any is read, so the loop below also checks that they arrive in
  // order.
  for (const auto& [kind, type] : kinds) tap_->inject({kind, 4711, 812.5, 400.0});
  for (const auto& [kind, type] : kinds) {
    auto event = receive(tracker);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (TrackerEvent{4711, type, {812.5, 400.0}}));
  }

  tracker.disable();
  tap_->inject({TapEventKind::ScrollWheel, 1, 2, 3});
  ASSERT_TRUE(tap_->wait_handled());
  EXPECT_FALSE(tracker.receiver.try_recv());
}

TEST_F(TapTracker, SecondInitStartsNoSecondTap) {
  auto tracker = EventTracker::create(tap_);
  tracker.init();
  auto copy = tracker;  // copies share the flags
  copy.init();
  tracker.init();
  tap_->inject({TapEventKind::ScrollWheel, 0, 0, 0});
  ASSERT_TRUE(tap_->wait_handled());
  // Watches for 50ms in case a second run of the tap starts late.
  EXPECT_TRUE(test_support::nothing_for(50ms, [&] { return tap_->runs() > 1; }));
  EXPECT_EQ(tap_->runs(), 1);
}

TEST_F(TapTracker, ShortCutEventsArriveWhetherOnOrOffInSendingOrder) {
  auto tracker = EventTracker::create(tap_);
  auto listener = tracker.receiver;  // the listener receives through a copy
  // Sent before enable, yet still delivered.
  tracker.emit_video_short_cut(true);
  tracker.enable();
  tracker.emit_video_short_cut(false);
  EXPECT_EQ(listener.recv(), (TrackerEvent{0, TrackerEventType::video_short_cut(true), {0, 0}}));
  EXPECT_EQ(listener.recv(), (TrackerEvent{0, TrackerEventType::video_short_cut(false), {0, 0}}));
  // The copy shares the channel, so events taken through listener are gone from tracker.receiver
  // too.
  EXPECT_FALSE(tracker.receiver.try_recv());
}

TEST_F(TapTracker, TapThatCannotStartLogsAnErrorAndIsNotRetried) {
  ErrorLines errors;
  tap_->fail_with("the X server has no XInput extension");
  auto tracker = EventTracker::create(tap_);
  tracker.init();
  ASSERT_TRUE(tap_->wait_ended());
  // The log line follows the failure. (A tap of an earlier test in this process may log its own end meanwhile.)
  const std::string failed = "Failed to create event tap: the X server has no XInput extension";
  // The failure line can appear after wait_ended returns, so wait for it before counting.
  test_support::wait_until([&] { return std::ranges::count(errors.lines(), failed) > 0; }, 2s);
  EXPECT_THAT(errors.lines(),
              ::testing::Contains("Failed to create event tap: the X server has no XInput extension").Times(1));
  // The flag stays set after a failed start, which is why the init below starts no second run.
  EXPECT_TRUE(tracker.is_initialized->load());
  tracker.init();
  EXPECT_TRUE(test_support::nothing_for(50ms, [&] { return tap_->runs() > 1; }));
  EXPECT_EQ(tap_->runs(), 1);

  // The channel still carries the switch events.
  tracker.enable();
  // The switch event still passes through the channel even though the tap never ran.
  tracker.emit_video_short_cut(true);
  EXPECT_EQ(receive(tracker), (TrackerEvent{0, TrackerEventType::video_short_cut(true), {0, 0}}));
}

}  // namespace
