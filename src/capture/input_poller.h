#pragma once
// The input poller: a thread that, while switched on, looks every 50 ms at
// which keys are down and at the mouse buttons' changes since its last look,
// tells the pages about key presses (`key-activity`) and mouse presses and
// releases (`mouse-click`), and hands each new press to the click handler, on
// the polling thread, waiting for it. Every press counts once, also one that
// began and ended between two looks or during a stall, in the order they
// were made; a button held across many looks is one press; presses made
// while switched off are dropped. Where the device state has no stream of
// changes, the buttons are polled and a press between two looks is missed.
// Presses wait in the device state's stream until the thread gets to them;
// `drain` hands over every press made before it, so that switching the
// poller off (a stop, a pause) drops none that were made before. Presses
// that still wait when it is switched off (a drain that ran out of time) are
// given up; the pages are told how many (`presses_given_up`, the count), so
// that the user learns of presses that made no step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/device_state.h"

namespace zembro_lib::capture::input_poller {

inline constexpr const char* presses_given_up_event = "presses_given_up";

// Called with the pressed point (global display coordinates).
using ClickHandler = std::function<void(std::int32_t x, std::int32_t y)>;

// A press as the device state saw it: the point, and the top-level window
// under it then (0: the desktop; absent: not known, as with polled buttons).
struct Press {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<std::uint32_t> top_level;
};
using PressHandler = std::function<void(const Press&)>;

// The process-wide press handler (the screenshot path's `clicked`); until one
// is set presses go nowhere. Taken anew at every press.
void set_click_handler(PressHandler handler);

class InputPoller {
 public:
  // Checks the accessibility trust, then starts the polling thread with
  // `is_running` false. The thread lives as long as the process. Throws
  // std::runtime_error("This app does not have Accessibility Permissions
  // enabled and will not work") when not trusted, and
  // std::runtime_error("failed to spawn thread") when no thread can start.
  // Tests give their own device state and handler; by default the system's
  // state and the process-wide handler are used.
  static InputPoller create(std::shared_ptr<platform::DeviceState> device = nullptr, ClickHandler clicked = nullptr);

  // Set and cleared by the owner; the thread polls only while it is set.
  std::shared_ptr<std::atomic<bool>> is_running;

  // Asks the thread to look at once and waits until every press the window
  // server had reported by now has been handed to the press handler and the
  // handler has returned, for `limit` at most (false then; the presses are
  // still handed over later, unless the poller is switched off first, and
  // a press that is dropped so is logged). At once while switched off. The
  // caller holds no lock the press handler takes, nor the main thread.
  class Looks;
  bool drain(std::chrono::milliseconds limit) const;

 private:
  InputPoller(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<Looks> looks)
      : is_running(std::move(running)), looks_(std::move(looks)) {}
  std::shared_ptr<Looks> looks_;
};

}  // namespace zembro_lib::capture::input_poller
