// Input tracking figures, under a running X server with a window manager:
//  - the input poller's CPU use while switched off and while polling;
//  - the time from a synthetic click (XTEST) to its TrackerEvent on the
//    event-tap tracker's channel, over 100 clicks.
// Usage: DISPLAY=:N bench_input_latency

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "capture/event_tracker/event_tracker.h"
#include "platform/x11/connection.h"
#include "support/x_connection.h"
#include "capture/input_poller.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace x11 = zembro_lib::platform::x11;

// The process's CPU time; the scheduler's own count, finer than getrusage's ticks.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of the process over `span` while this thread sleeps, in percent of one core.
double cpu_percent_over(std::chrono::seconds span) {
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return (cpu_seconds() - cpu0) / wall * 100.0;
}

void sync(const x11::Connection& c) {
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

// A managed window with a process id, so each event takes the full lookup
// from frame to client. Answers a point inside it.
std::pair<int, int> make_target_window(const x11::Connection& c) {
  const xcb_window_t w = xcb_generate_id(c.get());
  const std::uint32_t values[] = {c.screen()->white_pixel};
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, c.root(), 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    c.screen()->root_visual, XCB_CW_BACK_PIXEL, values);
  const std::uint32_t pid = 4711;
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, w, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c.get(), w);
  const xcb_atom_t wm_state = c.atom("WM_STATE");
  for (int i = 0; i < 500; ++i) {
    auto state = x11::reply(xcb_get_property_reply(
        c.get(), xcb_get_property(c.get(), 0, w, wm_state, XCB_ATOM_ANY, 0, 2), nullptr));
    if (state && state->type != XCB_ATOM_NONE) break;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  auto t = x11::reply(
      xcb_translate_coordinates_reply(c.get(), xcb_translate_coordinates(c.get(), w, c.root(), 0, 0), nullptr));
  return t ? std::pair{t->dst_x + 200, t->dst_y + 150} : std::pair{200, 150};
}

void fake(const x11::Connection& c, std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0) {
  xcb_test_fake_input(c.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? c.root() : xcb_window_t{XCB_WINDOW_NONE},
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  xcb_flush(c.get());
}

}  // namespace

int main() {
  try {
    const auto own_x = test_support::open_x_connection();
    x11::Connection& x = *own_x;
    const auto [px, py] = make_target_window(x);
    fake(x, XCB_MOTION_NOTIFY, 0, px, py);
    sync(x);

    // For scale: a thread that only sleeps 50 ms at a time, as the poller
    // does while switched off.
    constexpr auto span = 10s;
    std::atomic<bool> sleeping{true};
    std::thread sleeper([&] {
      while (sleeping) std::this_thread::sleep_for(50ms);
    });
    const double baseline = cpu_percent_over(span);
    sleeping = false;
    sleeper.join();

    // The poller, with the system's device state and a handler that does nothing.
    zembro_lib::capture::input_poller::set_click_handler([](const zembro_lib::capture::input_poller::Press&) {});
    auto poller = zembro_lib::capture::input_poller::InputPoller::create();
    const double idle = cpu_percent_over(span);
    poller.is_running->store(true);
    const double polling = cpu_percent_over(span);
    poller.is_running->store(false);
    const double polls = std::chrono::duration<double>(span).count() / 0.05;
    std::printf("bare 50 ms sleep loop:     %.3f %% of one core\n", baseline);
    std::printf("poller CPU, switched off:  %.3f %% of one core\n", idle);
    std::printf("poller CPU, polling:       %.3f %% of one core (about %.0f us of CPU per poll beyond the sleep)\n",
                polling, (polling - idle) / 100.0 * std::chrono::duration<double>(span).count() / polls * 1e6);

    // The tap: wait until it watches, then time 100 clicks.
    auto tracker = zembro_lib::event_tracker::EventTracker::create();
    tracker.init();
    tracker.enable();
    bool watching = false;
    for (int i = 0; i < 200 && !watching; ++i) {
      fake(x, XCB_BUTTON_PRESS, 5);
      fake(x, XCB_BUTTON_RELEASE, 5);
      std::this_thread::sleep_for(10ms);
      watching = tracker.receiver.try_recv().has_value();
    }
    if (!watching) {
      std::fprintf(stderr, "the event tap reported nothing\n");
      return 1;
    }
    while (tracker.receiver.try_recv()) {
    }

    std::vector<double> micros;
    std::vector<double> trips;  // for scale: one QueryPointer round trip
    for (int i = 0; i < 100; ++i) {
      const auto t0 = Clock::now();
      std::free(xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr));
      trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(trips.begin(), trips.end());
    for (int i = 0; i < 100; ++i) {
      const auto t0 = Clock::now();
      fake(x, XCB_BUTTON_PRESS, 1);
      const auto event = tracker.receiver.recv();
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (event.event_type != zembro_lib::event_tracker::TrackerEventType::LeftMouseDown || event.pid != 4711) {
        std::fprintf(stderr, "unexpected event: %s\n", to_string(event).c_str());
        return 1;
      }
      fake(x, XCB_BUTTON_RELEASE, 1);
      sync(x);
      std::this_thread::sleep_for(20ms);  // the window manager replays its press grab
    }
    std::sort(micros.begin(), micros.end());
    std::printf("click to TrackerEvent:     median %.0f us, p90 %.0f us, min %.0f us, max %.0f us (%zu clicks)\n",
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros.front(), micros.back(),
                micros.size());
    std::printf("one X round trip:          median %.0f us (the tap makes about three per event)\n",
                trips[trips.size() / 2]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
