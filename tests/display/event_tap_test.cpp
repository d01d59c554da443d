// The event-tap tracker against a real X server, with input made by XTEST.

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "display/x_test_client.h"
#include "capture/event_tracker/event_tracker.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using zembro_lib::event_tracker::EventTracker;
using zembro_lib::event_tracker::TrackerEvent;
using zembro_lib::event_tracker::TrackerEventType;

constexpr std::uint32_t kPid = 4711;

std::optional<TrackerEvent> receive(const EventTracker& tracker, std::chrono::milliseconds timeout = 2s) {
  std::optional<TrackerEvent> e;
  test_support::wait_until([&] { return (e = tracker.receiver.try_recv()).has_value(); }, timeout);
  return e;
}

// Whatever arrives within a short while after the input was made.
std::vector<TrackerEvent> drain(const EventTracker& tracker, std::chrono::milliseconds quiet = 300ms) {
  std::vector<TrackerEvent> events;
  while (auto e = receive(tracker, quiet)) events.push_back(*e);
  return events;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class X11TapTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = x_.make_window(kPid, 400, 300, XCB_EVENT_MASK_BUTTON_PRESS);
    const auto o = x_.origin(window_);
    inside_ = {o.x + 150, o.y + 120};
  }

  // The tap thread selects its events a moment after `init`; wheel steps on
  // the test window tell when it is watching. Leaves the tracker switched off.
  void start_tracker() {
    tracker_.init();
    tracker_.enable();
    x_.move(inside_);
    bool watching = false;
    for (int i = 0; i < 100 && !watching; ++i) {
      x_.click(5);
      watching = receive(tracker_, 50ms).has_value();
    }
    ASSERT_TRUE(watching) << "the tap never reported a wheel step";
    tracker_.disable();
    drain(tracker_);
  }

  test_x::Client x_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  test_x::Point inside_;
  EventTracker tracker_ = EventTracker::create();
};

TEST_F(X11TapTracker, PressesArriveWithPointAndPidOnlyAfterEnable) {
  start_tracker();

  x_.move(inside_);
  x_.click(1);
  EXPECT_TRUE(drain(tracker_).empty()) << "a press came through while switched off";

  tracker_.enable();
  x_.press(1);
  EXPECT_EQ(receive(tracker_), (TrackerEvent{kPid, TrackerEventType::LeftMouseDown,
                                             {double(inside_.x), double(inside_.y)}}));
  // The release and moves, with the button held or not, give nothing.
  x_.move({inside_.x + 20, inside_.y + 10});
  x_.release(1);
  x_.move({inside_.x + 40, inside_.y + 30});
  EXPECT_TRUE(drain(tracker_).empty());

  const test_x::Point other{inside_.x + 60, inside_.y + 50};
  x_.move(other);
  x_.press(3);
  x_.release(3);
  EXPECT_EQ(drain(tracker_), (std::vector<TrackerEvent>{
                                 {kPid, TrackerEventType::RightMouseDown, {double(other.x), double(other.y)}}}));

  // The middle button is not watched.
  x_.click(2);
  EXPECT_TRUE(drain(tracker_).empty());

  tracker_.disable();
  x_.click(1);
  EXPECT_TRUE(drain(tracker_).empty());
}

TEST_F(X11TapTracker, ObservesWithoutTakingTheEventFromTheWindow) {
  start_tracker();
  tracker_.enable();
  x_.move(inside_);
  x_.sync();
  while (x_.poll_event()) {
  }  // the wheel steps of the start
  x_.click(1);
  ASSERT_TRUE(receive(tracker_));
  // The test window still gets its own button press.
  bool got_press = false;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!got_press && std::chrono::steady_clock::now() < deadline) {
    auto event = x_.poll_event();
    if (!event) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    got_press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS &&
                reinterpret_cast<const xcb_button_press_event_t*>(event.get())->detail == 1;
  }
  EXPECT_TRUE(got_press);
}

TEST_F(X11TapTracker, WheelStepsArriveOneEach) {
  start_tracker();
  tracker_.enable();
  x_.move(inside_);
  for (std::uint8_t button : {4, 5, 6, 7, 5, 5}) x_.click(button);
  const auto events = drain(tracker_);
  ASSERT_EQ(events.size(), 6u);
  for (const auto& e : events)
    EXPECT_EQ(e, (TrackerEvent{kPid, TrackerEventType::ScrollWheel, {double(inside_.x), double(inside_.y)}}));
}

TEST_F(X11TapTracker, PressOnTheFrameDecorationHasTheClientsPid) {
  const auto client = x_.origin(window_);
  const auto [frame, top] = x_.frame_of(window_);
  ASSERT_NE(frame, window_) << "the window manager gave the window no frame";
  ASSERT_GT(client.y - top.y, 4) << "the frame has no title bar";
  start_tracker();
  tracker_.enable();
  const test_x::Point title{client.x + 100, top.y + (client.y - top.y) / 2};
  x_.move(title);
  x_.click(1);
  EXPECT_EQ(drain(tracker_), (std::vector<TrackerEvent>{
                                 {kPid, TrackerEventType::LeftMouseDown, {double(title.x), double(title.y)}}}));
}

TEST_F(X11TapTracker, PressOutsideAnyWindowHasPidZero) {
  start_tracker();
  tracker_.enable();
  // The window sits where the window manager put it; a corner of the
  // screen away from it is bare root window.
  const auto o = x_.origin(window_);
  const test_x::Point bare = o.x > 960 ? test_x::Point{5, 1075} : test_x::Point{1915, 1075};
  x_.move(bare);
  x_.click(1);
  EXPECT_EQ(drain(tracker_), (std::vector<TrackerEvent>{
                                 {0, TrackerEventType::LeftMouseDown, {double(bare.x), double(bare.y)}}}));
}

TEST_F(X11TapTracker, SecondInitStartsNoSecondThread) {
  const auto before = thread_count();
  start_tracker();
  EXPECT_EQ(thread_count(), before + 1);
  auto copy = tracker_;
  copy.init();
  tracker_.init();
  EXPECT_EQ(thread_count(), before + 1);
  tracker_.enable();
  x_.move(inside_);
  x_.click(1);
  EXPECT_EQ(drain(tracker_).size(), 1u);
}

}  // namespace
