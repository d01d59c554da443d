// The share of presses that reach the input poller's press handler, for
// press lengths of 0 to 100 ms, 200 presses each, made with XTEST under a
// running X server. Two pollers watch the same presses: one reads the
// buttons' change stream, the other only polls the buttons every 50 ms, as
// the poller did before it had the stream.
// Usage: DISPLAY=:N bench_press_capture [presses per length]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/device_state.h"
#include "platform/x11/connection.h"
#include "support/x_connection.h"
#include "capture/input_poller.h"

namespace {

using namespace std::chrono_literals;
namespace platform = zembro_lib::platform;
namespace x11 = platform::x11;
using zembro_lib::capture::input_poller::InputPoller;

// The system's device state without its change stream.
class PollingOnly final : public platform::DeviceState {
 public:
  explicit PollingOnly(std::shared_ptr<platform::DeviceState> inner) : inner_(std::move(inner)) {}
  std::vector<platform::Key> keys_down() override { return inner_->keys_down(); }
  platform::PointerState pointer() override { return inner_->pointer(); }

 private:
  std::shared_ptr<platform::DeviceState> inner_;
};

void fake(const x11::Connection& c, std::uint8_t type, std::uint8_t detail) {
  xcb_test_fake_input(c.get(), type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  const int per_length = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  try {
    const auto own_x = test_support::open_x_connection();
    x11::Connection& x = *own_x;

    // Presses on the root window, which takes none of them.
    xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), 5, 5, 0);
    std::atomic<int> streamed{0}, polled{0};
    auto stream_poller = InputPoller::create(platform::make_device_state(),
                                              [&](std::int32_t, std::int32_t) { ++streamed; });
    auto polling_poller = InputPoller::create(std::make_shared<PollingOnly>(platform::make_device_state()),
                                               [&](std::int32_t, std::int32_t) { ++polled; });
    stream_poller.is_running->store(true);
    polling_poller.is_running->store(true);
    std::this_thread::sleep_for(300ms);  // both have looked once and watch

    std::printf("press length | presses | before (polling) | after (change stream)\n");
    std::printf("-------------|---------|------------------|----------------------\n");
    for (const int length : {0, 10, 20, 30, 50, 100}) {
      streamed = 0;
      polled = 0;
      for (int i = 0; i < per_length; ++i) {
        fake(x, XCB_BUTTON_PRESS, 1);
        if (length > 0) std::this_thread::sleep_for(std::chrono::milliseconds(length));
        fake(x, XCB_BUTTON_RELEASE, 1);
        // A gap that does not line up with the 50 ms looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 + (i * 13) % 29));
      }
      std::this_thread::sleep_for(200ms);  // the last look
      std::printf("%9d ms | %7d | %14.1f %% | %18.1f %%\n", length, per_length, 100.0 * polled / per_length,
                  100.0 * streamed / per_length);
      std::fflush(stdout);
    }
    stream_poller.is_running->store(false);
    polling_poller.is_running->store(false);
    std::this_thread::sleep_for(100ms);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
