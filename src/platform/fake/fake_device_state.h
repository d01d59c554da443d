#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/device_state.h"

namespace zembro_lib::platform::fake {

// Keys and pointer as a test sets them. Counts the polls so a test can wait
// until the state it set has been seen.
class FakeDeviceState final : public DeviceState {
 public:
  void set_keys(std::vector<Key> keys) {
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
  }
  void set_pointer(PointerState pointer) {
    std::lock_guard lock(mutex_);
    pointer_ = pointer;
  }

  std::uint64_t polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }

  // Waits until `n` more polls have been made (a poll is one pointer query),
  // so at least `n - 1` of them saw what was set before the call. False on
  // time-out.
  bool wait_polls(std::uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    const auto target = polls_ + n;
    return polled_.wait_for(lock, timeout, [&] { return polls_ >= target; });
  }

  std::vector<Key> keys_down() override {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  PointerState pointer() override {
    std::lock_guard lock(mutex_);
    ++polls_;
    polled_.notify_all();
    return pointer_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable polled_;
  std::vector<Key> keys_;
  PointerState pointer_;
  std::uint64_t polls_ = 0;
};

}  // namespace zembro_lib::platform::fake
