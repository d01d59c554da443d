#pragma once
// Waiting in tests: on the condition a test needs, never for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// How long a wait gives what it waits for. Long, since a wait ends as soon as
// its condition holds and only a failing test waits it out: on a busy machine
// (a loaded CI runner, the sanitizers) what takes milliseconds on a quiet one
// may take many seconds.
inline constexpr std::chrono::seconds kPatience{60};

// Polls `done` until it holds or `timeout` has passed; true when it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// For checks that something does not happen: true when `happened` stays
// false for the whole of `window`, false as soon as it holds. The window is
// the point of such a check, so it is a fixed time by design.
inline bool nothing_for(std::chrono::milliseconds window, const std::function<bool()>& happened) {
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    if (happened()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !happened();
}

}  // namespace test_support
