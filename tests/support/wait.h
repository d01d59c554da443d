#pragma once
// Waiting in tests: on the condition a test needs, never for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls `done` until it holds or `timeout` has passed; true when it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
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
