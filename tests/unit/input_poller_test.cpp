#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/events.h"
#include "platform/fake/fake_device_state.h"
#include "platform/fake/fake_permissions.h"
#include "capture/input_poller.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using zembro_lib::platform::Key;
using zembro_lib::platform::PointerState;
using zembro_lib::platform::fake::FakeDeviceState;
using zembro_lib::platform::fake::FakePermissions;
namespace input_poller = zembro_lib::capture::input_poller;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test_support::nothing_for;

// What the poller told the pages and the press handler, in order. Shared so
// a poller thread that outlives its test never touches a dead fixture.
struct Record {
  std::mutex mutex;
  std::vector<std::string> lines;  // "<event>|<text>" and "clicked|(x, y)"
  std::vector<std::thread::id> click_threads;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> peek() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

class InputPoller : public ::testing::Test {
 protected:
  void SetUp() override {
    zembro_lib::events::set_emitter([record = record_](const std::string& event, const nlohmann::json& payload) {
      record->add(event + "|" + (payload.is_string() ? payload.get<std::string>() : payload.dump()));
    });
  }
  void TearDown() override {
    if (poller_) poller_->is_running->store(false);
    zembro_lib::events::set_emitter(nullptr);
  }

  void start_poller() {
    poller_.emplace(input_poller::InputPoller::create(device_, [record = record_](std::int32_t x, std::int32_t y) {
      {
        std::lock_guard lock(record->mutex);
        record->click_threads.push_back(std::this_thread::get_id());
      }
      record->add("clicked|(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    }));
  }
  void run(bool on) { poller_->is_running->store(on); }

  // Waits until a whole poll has seen what was set before the call.
  void settle() { ASSERT_TRUE(device_->wait_polls(3)); }

  FakePermissions permissions_;
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::Permissions> permissions_guard_{permissions_};
  std::shared_ptr<FakeDeviceState> device_ = std::make_shared<FakeDeviceState>();
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::optional<input_poller::InputPoller> poller_;
};

PointerState at(int x, int y, bool left, bool right = false, bool middle = false) {
  return PointerState{x, y, left, right, middle};
}

TEST_F(InputPoller, NotTrustedForAccessibilityMakesNoPoller) {
  permissions_.accessibility = false;
  try {
    start_poller();
    FAIL() << "a poller was made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "This app does not have Accessibility Permissions enabled and will not work");
  }
  EXPECT_EQ(permissions_.accessibility_asked, 1);
  EXPECT_TRUE(nothing_for(150ms, [&] { return device_->polls() > 0; }));
}

TEST_F(InputPoller, PressHeldAcrossPollsIsOnePressOnThePollingThread) {
  start_poller();
  run(true);
  device_->set_pointer(at(812, 400, true));
  settle();
  ASSERT_TRUE(device_->wait_polls(10));  // held for another half second
  EXPECT_THAT(record_->take(), ElementsAre("mouse-click|mousePressed: (812, 400)", "clicked|(812, 400)"));
  {
    std::lock_guard lock(record_->mutex);
    ASSERT_EQ(record_->click_threads.size(), 1u);
    EXPECT_NE(record_->click_threads[0], std::this_thread::get_id());
  }
  device_->set_pointer(at(-5, 1079, false));
  settle();
  EXPECT_THAT(record_->take(), ElementsAre("mouse-click|mouseReleased: (-5, 1079)"));
}

struct Step {
  PointerState pointer;
  std::vector<std::string> expected;  // what the poll that sees `pointer` adds
};
struct ButtonCase {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(InputPoller, LeftOrRightCountsTheMiddleDoesNot) {
  const std::vector<ButtonCase> cases = {
      {"right while left held, then both let go one by one",
       {{at(10, 20, true), {"mouse-click|mousePressed: (10, 20)", "clicked|(10, 20)"}},
        {at(11, 20, true, true), {}},
        {at(12, 20, false, true), {}},
        {at(13, 20, false), {"mouse-click|mouseReleased: (13, 20)"}}}},
      {"right alone",
       {{at(5, 6, false, true), {"mouse-click|mousePressed: (5, 6)", "clicked|(5, 6)"}},
        {at(5, 6, false), {"mouse-click|mouseReleased: (5, 6)"}}}},
      {"middle alone",
       {{at(7, 8, false, false, true), {}}, {at(7, 8, false), {}}}},
      {"left pressed while the middle is held",
       {{at(1, 1, false, false, true), {}},
        {at(2, 2, true, false, true), {"mouse-click|mousePressed: (2, 2)", "clicked|(2, 2)"}},
        {at(3, 3, false, false, true), {"mouse-click|mouseReleased: (3, 3)"}}}},
  };
  start_poller();
  run(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      device_->set_pointer(c.steps[i].pointer);
      settle();
      EXPECT_EQ(record_->take(), c.steps[i].expected);
    }
  }
}

struct KeyCase {
  const char* name;
  std::vector<std::vector<Key>> polls;  // the keys down, one entry per settled state
  std::vector<std::string> expected;
};

TEST_F(InputPoller, KeyPressRules) {
  const std::vector<KeyCase> cases = {
      {"same letter twice with a full release between", {{Key::A}, {}, {Key::A}, {}}, {"Key pressed: A"}},
      {"A then B", {{Key::A}, {}, {Key::B}, {}}, {"Key pressed: A", "Key pressed: B"}},
      {"B while A held", {{Key::A}, {Key::A, Key::B}, {Key::B}, {}}, {"Key pressed: A", "Key pressed: B"}},
      {"LShift then A", {{Key::LShift}, {Key::A, Key::LShift}, {}}, {"Key pressed: LShift", "Key pressed: A"}},
      {"again after another key", {{Key::A}, {}, {Key::C}, {}, {Key::A}, {}},
       {"Key pressed: A", "Key pressed: C", "Key pressed: A"}},
      {"two keys at once in table order", {{Key::Key1, Key::Slash}, {}}, {"Key pressed: Key1", "Key pressed: Slash"}},
  };
  start_poller();
  run(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a remembered set that none of its keys is in.
    device_->set_keys({Key::F19});
    settle();
    record_->take();
    for (const auto& keys : c.polls) {
      device_->set_keys(keys);
      settle();
    }
    std::vector<std::string> expected;
    for (const auto& text : c.expected) expected.push_back("key-activity|" + text);
    EXPECT_EQ(record_->take(), expected);
  }
}

TEST_F(InputPoller, NothingWhileStoppedAndStateCarriesOverAStop) {
  start_poller();
  device_->set_keys({Key::A});
  device_->set_pointer(at(1, 2, true));
  EXPECT_TRUE(nothing_for(200ms, [&] { return device_->polls() > 0; }));
  EXPECT_THAT(record_->take(), IsEmpty());

  // Held from before a start: the first poll sees a press.
  run(true);
  settle();
  EXPECT_THAT(record_->take(), ElementsAre("key-activity|Key pressed: A", "mouse-click|mousePressed: (1, 2)",
                                           "clicked|(1, 2)"));

  // Held through a stop and a start: no new press, no new key.
  run(false);
  // A poll that began before the stop may still end: once the poller has looked twice since, it has.
  ASSERT_TRUE(device_->wait_looks(2));
  const auto polls = device_->polls();
  EXPECT_TRUE(nothing_for(150ms, [&] { return device_->polls() != polls; }));
  run(true);
  settle();
  EXPECT_THAT(record_->take(), IsEmpty());

  // Let go while stopped: the release comes at the first poll after the start.
  run(false);
  ASSERT_TRUE(device_->wait_looks(2));  // as above: a poll under way at the stop ends first
  device_->set_keys({});
  device_->set_pointer(at(3, 4, false));
  EXPECT_TRUE(nothing_for(150ms, [&] { return !record_->peek().empty(); }));
  EXPECT_THAT(record_->take(), IsEmpty());
  run(true);
  settle();
  EXPECT_THAT(record_->take(), ElementsAre("mouse-click|mouseReleased: (3, 4)"));

  // Pressed while stopped and still down at the start: a press; the key
  // remembered from before the stop is not reported again.
  run(false);
  ASSERT_TRUE(device_->wait_looks(2));  // as above
  device_->set_keys({Key::A});
  device_->set_pointer(at(5, 6, false, true));
  EXPECT_TRUE(nothing_for(150ms, [&] { return !record_->peek().empty(); }));
  EXPECT_THAT(record_->take(), IsEmpty());
  run(true);
  settle();
  EXPECT_THAT(record_->take(), ElementsAre("mouse-click|mousePressed: (5, 6)", "clicked|(5, 6)"));
}

using zembro_lib::platform::ButtonChange;
using zembro_lib::platform::MouseButton;

ButtonChange change(MouseButton button, bool down, int x, int y) { return ButtonChange{button, down, x, y}; }
constexpr auto L = MouseButton::Left;
constexpr auto R = MouseButton::Right;

struct StreamCase {
  const char* name;
  std::vector<std::vector<ButtonChange>> looks;  // the changes each look takes
  std::vector<std::string> expected;
};

TEST_F(InputPoller, EveryStreamedPressCountsOnceInOrder) {
  const std::vector<StreamCase> cases = {
      {"three clicks between two looks",
       {{change(L, true, 1, 1), change(L, false, 1, 1), change(R, true, 2, 2), change(R, false, 2, 2),
         change(L, true, 3, 3), change(L, false, 3, 3)}},
       {"mouse-click|mousePressed: (1, 1)", "clicked|(1, 1)", "mouse-click|mouseReleased: (1, 1)",
        "mouse-click|mousePressed: (2, 2)", "clicked|(2, 2)", "mouse-click|mouseReleased: (2, 2)",
        "mouse-click|mousePressed: (3, 3)", "clicked|(3, 3)", "mouse-click|mouseReleased: (3, 3)"}},
      {"held across looks",
       {{change(L, true, 5, 6)}, {}, {}, {change(L, false, 7, 8)}},
       {"mouse-click|mousePressed: (5, 6)", "clicked|(5, 6)", "mouse-click|mouseReleased: (7, 8)"}},
      {"right pressed and let go while left is held",
       {{change(L, true, 1, 2)}, {change(R, true, 3, 4), change(R, false, 3, 4)}, {change(L, false, 5, 6)}},
       {"mouse-click|mousePressed: (1, 2)", "clicked|(1, 2)", "mouse-click|mouseReleased: (5, 6)"}},
      {"left let go while right is held, then left again",
       {{change(L, true, 1, 1), change(R, true, 1, 1), change(L, false, 1, 1), change(L, true, 2, 2)},
        {change(L, false, 3, 3), change(R, false, 3, 3)}},
       {"mouse-click|mousePressed: (1, 1)", "clicked|(1, 1)", "mouse-click|mouseReleased: (3, 3)"}},
  };
  device_->push_change(change(L, false, 0, 0));  // streams from here on
  start_poller();
  run(true);
  settle();
  record_->take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& look : c.looks) {
      for (const auto& one : look) device_->push_change(one);
      settle();
    }
    EXPECT_EQ(record_->take(), c.expected);
  }
}

TEST_F(InputPoller, StreamedPressesWhileStoppedAreDropped) {
  device_->push_change(change(L, false, 0, 0));
  start_poller();
  settle();
  // Clicks while switched off leave nothing for later.
  device_->push_change(change(L, true, 1, 1));
  device_->push_change(change(L, false, 1, 1));
  settle();
  run(true);
  settle();
  EXPECT_THAT(record_->take(), IsEmpty());

  // Held from while stopped into the start: one press, where the pointer is.
  run(false);
  settle();
  device_->push_change(change(R, true, 2, 2));
  settle();
  device_->set_pointer(at(4, 4, false, true));
  run(true);
  settle();
  device_->push_change(change(R, false, 5, 5));
  settle();
  EXPECT_THAT(record_->take(), ElementsAre("mouse-click|mousePressed: (4, 4)", "clicked|(4, 4)",
                                           "mouse-click|mouseReleased: (5, 5)"));
}

TEST_F(InputPoller, StreamedPressesDuringAStalledHandlerAreAllTakenAfterIt) {
  std::mutex gate;
  std::unique_lock hold(gate);
  std::atomic<int> calls{0};
  device_->push_change(change(L, false, 0, 0));
  poller_.emplace(input_poller::InputPoller::create(device_, [&](std::int32_t, std::int32_t) {
    if (++calls == 1) std::lock_guard wait(gate);
  }));
  run(true);
  device_->push_change(change(L, true, 1, 1));
  device_->push_change(change(L, false, 1, 1));
  ASSERT_TRUE(test_support::wait_until([&] { return calls > 0; }));
  // Three clicks while the first press is still being handled.
  for (int i = 2; i <= 4; ++i) {
    device_->push_change(change(L, true, i, i));
    device_->push_change(change(L, false, i, i));
  }
  EXPECT_TRUE(nothing_for(100ms, [&] { return calls > 1; }));
  EXPECT_EQ(calls, 1);
  hold.unlock();
  ASSERT_TRUE(device_->wait_polls(3));
  EXPECT_EQ(calls, 4);
  run(false);
  ASSERT_TRUE(device_->wait_polls(2));  // the handler's captures die with this test
}

// A stop or a pause drains the poller before switching it off: whatever the
// handler's pace, every press made before is handled by then. Presses still
// waiting at a switch-off without a drain are given up, and the log says so.
TEST_F(InputPoller, DrainHandsOverEveryWaitingPressAndASwitchOffLogsWhatItGivesUp) {
  test_support::LogCapture logs;
  std::mutex gate;
  std::unique_lock hold(gate, std::defer_lock);
  std::atomic<int> entered{0}, calls{0};
  device_->push_change(change(L, false, 0, 0));
  poller_.emplace(input_poller::InputPoller::create(device_, [&](std::int32_t, std::int32_t) {
    ++entered;
    std::this_thread::sleep_for(5ms);  // a handler that waits for others
    std::lock_guard wait(gate);
    ++calls;
  }));
  EXPECT_TRUE(poller_->drain(60s));  // switched off: nothing to wait for
  run(true);
  settle();
  const auto click = [&](int i) {
    device_->push_change(change(L, true, i, i));
    device_->push_change(change(L, false, i, i));
  };
  for (int i = 1; i <= 10; ++i) click(i);
  EXPECT_TRUE(poller_->drain(60s));
  EXPECT_EQ(calls, 10);

  hold.lock();
  click(11);
  ASSERT_TRUE(test_support::wait_until([&] { return entered == 11; }));
  for (int i = 12; i <= 14; ++i) click(i);  // waiting behind the handler
  run(false);
  hold.unlock();
  ASSERT_TRUE(device_->wait_looks(2));
  EXPECT_EQ(calls, 11);
  EXPECT_THAT(logs.lines(),
              ::testing::Contains("Press given up: 3 presses were still waiting when the input poller was switched off"));
  // The pages are told the count, once, to show with the capture's outcome.
  EXPECT_THAT(record_->take(), ::testing::Contains("presses_given_up|3").Times(1));
}

TEST_F(InputPoller, NoPollWhileThePressHandlerRuns) {
  std::mutex gate;
  std::unique_lock hold(gate);
  std::atomic<bool> entered{false};
  poller_.emplace(input_poller::InputPoller::create(device_, [&](std::int32_t, std::int32_t) {
    entered = true;
    std::lock_guard wait(gate);
  }));
  run(true);
  device_->set_pointer(at(9, 9, true));
  ASSERT_TRUE(test_support::wait_until([&] { return entered.load(); }));
  const auto polls = device_->polls();
  EXPECT_TRUE(nothing_for(300ms, [&] { return device_->polls() != polls; }));
  hold.unlock();
  EXPECT_TRUE(device_->wait_polls(2));
  run(false);
  // The handler's captures die with this test: a poll under way at the stop has ended.
  ASSERT_TRUE(device_->wait_looks(2));
}

TEST_F(InputPoller, ProcessWideHandlerIsTakenAtEachPress) {
  // Without a handler of its own the poller calls the process-wide one, which
  // may be set after the poller was made.
  poller_.emplace(input_poller::InputPoller::create(device_));
  run(true);
  device_->set_pointer(at(1, 1, true));
  settle();
  device_->set_pointer(at(1, 1, false));
  settle();
  zembro_lib::capture::input_poller::set_click_handler(
      [record = record_](const input_poller::Press& p) {
        record->add("handler|(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
      });
  record_->take();
  device_->set_pointer(at(2, 3, true));
  settle();
  zembro_lib::capture::input_poller::set_click_handler(nullptr);
  EXPECT_THAT(record_->take(), ElementsAre("mouse-click|mousePressed: (2, 3)", "handler|(2, 3)"));
}

}  // namespace
