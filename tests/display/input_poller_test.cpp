// The device-state query and the input poller against a real X server, with
// input made by XTEST.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/x_test_client.h"
#include "capture/events.h"
#include "platform/device_state.h"
#include "capture/input_poller.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using zembro_lib::platform::Key;
using ::testing::ElementsAre;

class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto window = x_.make_window(1234, 400, 300);
    const auto o = x_.origin(window);
    inside_ = {o.x + 100, o.y + 80};
    x_.move(inside_);
  }

  test_x::Client x_;
  test_x::Point inside_;
};

TEST_F(X11Input, KeysAreFoundByTheirKeysyms) {
  auto device = zembro_lib::platform::make_device_state();
  EXPECT_TRUE(device->keys_down().empty());
  const std::pair<xcb_keysym_t, Key> cases[] = {
      {XK_a, Key::A},           {XK_7, Key::Key7},          {XK_Shift_L, Key::LShift},
      {XK_Control_R, Key::RControl}, {XK_Alt_L, Key::LOption}, {XK_Super_L, Key::Command},
      {XK_KP_0, Key::Numpad0},  {XK_KP_Enter, Key::NumpadEnter}, {XK_Return, Key::Enter},
      {XK_Prior, Key::PageUp},  {XK_Delete, Key::Delete},   {XK_BackSpace, Key::Backspace},
      {XK_period, Key::Dot},    {XK_F12, Key::F12},         {XK_grave, Key::Grave},
  };
  for (const auto& [sym, key] : cases) {
    SCOPED_TRACE(std::string(zembro_lib::platform::key_name(key)));
    x_.key_down(sym);
    EXPECT_THAT(device->keys_down(), ElementsAre(key));
    x_.key_up(sym);
    EXPECT_TRUE(device->keys_down().empty());
  }

  // Several keys down come in table order, not in pressing order.
  for (xcb_keysym_t sym : {XK_Shift_L, XK_a, XK_1}) x_.key_down(sym);
  EXPECT_THAT(device->keys_down(), ElementsAre(Key::Key1, Key::A, Key::LShift));
  for (xcb_keysym_t sym : {XK_Shift_L, XK_a, XK_1}) x_.key_up(sym);
}

TEST_F(X11Input, KeyboardMappingChangesAreFollowed) {
  auto device = zembro_lib::platform::make_device_state();
  EXPECT_TRUE(device->keys_down().empty());  // connected, with the keymap of now

  // Put F13 on a keycode that has no symbol yet, press it, and empty it again.
  const xcb_keycode_t code = x_.unused_keycode();
  x_.set_keysym(code, XK_F13);
  xcb_test_fake_input(x_.c(), XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  x_.sync();
  EXPECT_THAT(device->keys_down(), ElementsAre(Key::F13));
  xcb_test_fake_input(x_.c(), XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  x_.set_keysym(code, XCB_NO_SYMBOL);
  EXPECT_TRUE(device->keys_down().empty());
}

TEST_F(X11Input, PointerPositionAndButtons) {
  auto device = zembro_lib::platform::make_device_state();
  auto p = device->pointer();
  EXPECT_EQ(p.x, inside_.x);
  EXPECT_EQ(p.y, inside_.y);
  EXPECT_FALSE(p.left || p.right || p.middle);
  const struct {
    std::uint8_t button;
    bool left, middle, right;
  } cases[] = {{1, true, false, false}, {2, false, true, false}, {3, false, false, true}};
  // The window manager may hold the pointer briefly after a press on a
  // window (a passive grab that replays the press), so the state is waited for.
  const auto settled = [&](bool left, bool middle, bool right) {
    return test_support::wait_until([&] {
      p = device->pointer();
      return p.left == left && p.middle == middle && p.right == right;
    }, 1s);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.button));
    x_.press(c.button);
    EXPECT_TRUE(settled(c.left, c.middle, c.right));
    x_.release(c.button);
    EXPECT_TRUE(settled(false, false, false));
  }
}

// Clicks made just before `settle` are in the next take, each with where it
// was made and the top-level window under it (none: the desktop). A stop
// drains the poller on this, so a click of the moment before it counts.
// On the desktop: the window manager's grab of a press on a window would
// hold its events back until the manager lets go.
TEST_F(X11Input, ClicksMadeBeforeASettleAreInTheNextTakeWithTheirWindow) {
  auto device = zembro_lib::platform::make_device_state();
  ASSERT_TRUE(device->take_button_changes().has_value());  // watching from here on
  const test_x::Point desktop{5, 5};
  x_.move(desktop);
  ASSERT_TRUE(device->settle(10s));
  device->take_button_changes();
  constexpr int kClicks = 20;
  for (int i = 0; i < kClicks; ++i) x_.click(1);
  ASSERT_TRUE(device->settle(10s));
  const auto taken = device->take_button_changes();
  ASSERT_TRUE(taken.has_value());
  ASSERT_EQ(taken->changes.size(), std::size_t(2 * kClicks));
  for (const auto& change : taken->changes) {
    EXPECT_EQ(change.x, desktop.x);
    EXPECT_EQ(change.y, desktop.y);
    EXPECT_EQ(change.top_level, std::optional<std::uint32_t>(0)) << "the desktop";
  }
}

struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Waits until `n` lines have come.
  std::vector<std::string> wait(std::size_t n) {
    test_support::wait_until([&] {
      std::lock_guard lock(mutex);
      return lines.size() >= n;
    }, 3s);
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST_F(X11Input, PollerSeesARealClickAndARealKeyPress) {
  auto seen = std::make_shared<Seen>();
  zembro_lib::events::set_emitter([seen](const std::string& event, const nlohmann::json& payload) {
    seen->add(event + "|" + payload.get<std::string>());
  });
  zembro_lib::capture::input_poller::set_click_handler([seen](const zembro_lib::capture::input_poller::Press& p) {
    seen->add("clicked|(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
  });
  auto poller = zembro_lib::capture::input_poller::InputPoller::create();
  poller.is_running->store(true);

  const std::string point = "(" + std::to_string(inside_.x) + ", " + std::to_string(inside_.y) + ")";
  x_.press(1);
  std::this_thread::sleep_for(200ms);  // held over several polls
  x_.release(1);
  EXPECT_THAT(seen->wait(3), ElementsAre("mouse-click|mousePressed: " + point, "clicked|" + point,
                                         "mouse-click|mouseReleased: " + point));

  x_.key_down(XK_Shift_L);
  std::this_thread::sleep_for(150ms);  // each key held over several polls, one after the other
  x_.key_down(XK_a);
  std::this_thread::sleep_for(150ms);
  x_.key_up(XK_a);
  x_.key_up(XK_Shift_L);
  const auto lines = seen->wait(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "key-activity|Key pressed: LShift");
  EXPECT_EQ(lines[4], "key-activity|Key pressed: A");

  poller.is_running->store(false);
  zembro_lib::capture::input_poller::set_click_handler(nullptr);
  zembro_lib::events::set_emitter(nullptr);
}

}  // namespace
