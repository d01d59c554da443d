// A train of mouse presses made with XTEST, for the loaded-press figure
// (bench/loaded_presses.mjs): `presses` left presses, each held `held` ms,
// `rate` a second, spread over the middle of the screen, optionally with a
// wheel step down between two presses. It counts the presses the X server
// reports on its own XInput2 raw event stream (what every client of the
// server could see) and prints, as the last line, one JSON object:
//   {"made": N, "server": M, "lastPressMs": <epoch ms of the last release>}
// Usage: DISPLAY=:N bench_press_train presses held_ms rate [--scroll]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/x11/connection.h"
#include "platform/x11/raw_buttons.h"
#include "support/x_connection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace x11 = zembro_lib::platform::x11;

void fake(const x11::Connection& c, std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
  const xcb_window_t root = type == XCB_MOTION_NOTIFY ? c.root() : xcb_window_t{XCB_WINDOW_NONE};
  xcb_test_fake_input(c.get(), type, detail, XCB_CURRENT_TIME, root, x, y, 0);
  xcb_flush(c.get());
}

// Where the n-th press goes: a grid over the middle of the screen, away
// from the recording panel (as tests/e2e/capture.mjs presses).
std::pair<int, int> press_point(int n) { return {500 + (n % 5) * 180, 350 + (n / 5 % 4) * 120}; }

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_press_train presses held_ms rate [--scroll]\n");
    return 2;
  }
  const int presses = std::max(1, std::atoi(argv[1]));
  const auto held = std::chrono::milliseconds(std::max(0, std::atoi(argv[2])));
  const auto period = std::chrono::microseconds(1000000 / std::max(1, std::atoi(argv[3])));
  const bool scroll = argc > 4 && std::strcmp(argv[4], "--scroll") == 0;
  try {
    const auto input = test_support::open_x_connection();
    const auto watch = test_support::open_x_connection();
    const auto opcode = x11::select_raw_buttons(*watch, x11::RawButtonEvents::presses);
    if (!opcode) throw std::runtime_error(opcode.error());
    // The selection is in place before the first press.
    std::free(xcb_get_input_focus_reply(watch->get(), xcb_get_input_focus(watch->get()), nullptr));

    std::atomic<int> server{0};
    std::atomic<bool> done{false};
    std::thread counter([&] {
      while (!done.load()) {
        auto event = x11::reply(xcb_poll_for_event(watch->get()));
        if (!event) {
          if (xcb_connection_has_error(watch->get())) break;
          std::this_thread::sleep_for(2ms);
          continue;
        }
        const auto raw = x11::raw_button(*event, opcode.value());
        if (raw && raw->down && raw->button == 1) ++server;
      }
    });

    std::int64_t last_press_ms = 0;
    auto next = Clock::now();
    for (int n = 0; n < presses; ++n) {
      const auto [x, y] = press_point(n);
      fake(*input, XCB_MOTION_NOTIFY, 0, std::int16_t(x), std::int16_t(y));
      fake(*input, XCB_BUTTON_PRESS, 1);
      std::this_thread::sleep_for(held);
      fake(*input, XCB_BUTTON_RELEASE, 1);
      last_press_ms = epoch_ms();
      if (scroll && n + 1 < presses) {
        std::this_thread::sleep_until(next + period / 2);
        fake(*input, XCB_BUTTON_PRESS, 5);
        fake(*input, XCB_BUTTON_RELEASE, 5);
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
    // Every press answered by the server before the count is read: a round
    // trip on the watching connection comes after its events.
    std::free(xcb_get_input_focus_reply(input->get(), xcb_get_input_focus(input->get()), nullptr));
    for (int i = 0; i < 100 && server.load() < presses; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    done = true;
    counter.join();
    std::printf("{\"made\": %d, \"server\": %d, \"lastPressMs\": %lld}\n", presses, server.load(),
                static_cast<long long>(last_press_ms));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_press_train: %s\n", e.what());
    return 1;
  }
}
