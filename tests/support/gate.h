#pragma once
// A gate threads wait at until the test opens it, counting who came to wait:
// how a test holds work busy without leaning on the machine's speed.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test_support {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Waits until the gate is open; false when `timeout` passed first.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }

  // Waits until the gate is open, however long that takes.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return open_; });
  }

  // How many waits have begun.
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace test_support
