#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/event_tap.h"

namespace zembro_lib::platform::fake {

// A tap whose events a test injects; they are handed to the observer on the
// tap's own thread, as the real tap does.
class FakeEventTap final : public EventTap {
 public:
  // Makes `run` fail at once with this text.
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

  void inject(const TapEvent& event) {
    std::lock_guard lock(mutex_);
    pending_.push_back(event);
    changed_.notify_all();
  }
  // Makes `run` return once every injected event is handled.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  int runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // Waits until every injected event has been handled (offered to the observer).
  bool wait_handled(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pending_.empty() && !busy_; });
  }
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }

  utils::Result<void> run(const Observer& observer) override {
    std::unique_lock lock(mutex_);
    ++runs_;
    if (failure_) {
      ended_ = true;
      changed_.notify_all();
      return utils::Error{*failure_};
    }
    for (;;) {
      changed_.wait(lock, [&] { return !pending_.empty() || finished_; });
      if (pending_.empty()) break;
      const TapEvent event = pending_.front();
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      if (observer.wanted()) observer.deliver(event);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
    ended_ = true;
    changed_.notify_all();
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TapEvent> pending_;
  std::optional<std::string> failure_;
  bool finished_ = false;
  bool busy_ = false;
  bool ended_ = false;
  int runs_ = 0;
};

}  // namespace zembro_lib::platform::fake
