#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/device_state.h"

namespace zembro_lib::platform::fake {

// Keys and pointer as a test sets them. Counts the polls so a test can wait
// until the state it set has been seen. Button changes are a stream only
// once a test has pushed one; until then the poller polls `pointer`.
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

  // Queues a change for the next take and applies it to the buttons' state
  // (not to `pointer`, which the test sets on its own); one that changes
  // nothing, like the system's stream, queues nothing.
  void push_change(ButtonChange change) {
    std::lock_guard lock(mutex_);
    streaming_ = true;
    bool& down = change.button == MouseButton::Left ? changes_.left : changes_.right;
    if (down == change.down) return;
    down = change.down;
    changes_.changes.push_back(change);
  }

  std::uint64_t polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }

  // Waits until `n` more polls have been made (a poll is one pointer query),
  // so at least `n - 1` of them saw what was set before the call. False on
  // time-out.
  bool wait_polls(std::uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    const auto target = polls_ + n;
    return polled_.wait_for(lock, timeout, [&] { return polls_ >= target; });
  }

  // Waits until the poller has looked `n` more times, switched on or off (a
  // look takes the button changes first); after two looks since a switch-off
  // a poll that was under way then has ended. False on time-out.
  bool wait_looks(std::uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    const auto target = looks_ + n;
    return polled_.wait_for(lock, timeout, [&] { return looks_ >= target; });
  }

  std::vector<Key> keys_down() override {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  PointerState pointer() override {
    std::lock_guard lock(mutex_);
    if (!streaming_) count_poll();
    return pointer_;
  }
  std::optional<ButtonChanges> take_button_changes() override {
    std::lock_guard lock(mutex_);
    ++looks_;
    polled_.notify_all();
    if (!streaming_) return std::nullopt;
    count_poll();
    ButtonChanges out = changes_;
    changes_.changes.clear();
    return out;
  }

 private:
  void count_poll() {
    ++polls_;
    polled_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable polled_;
  std::vector<Key> keys_;
  PointerState pointer_;
  std::uint64_t polls_ = 0;
  std::uint64_t looks_ = 0;
  bool streaming_ = false;
  ButtonChanges changes_;
};

}  // namespace zembro_lib::platform::fake
