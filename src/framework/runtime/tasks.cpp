#include "framework/runtime/tasks.h"

namespace framework {

TaskRuntime::TaskRuntime(std::size_t kept_workers, std::chrono::milliseconds idle_timeout)
    : kept_workers_(kept_workers), idle_timeout_(idle_timeout) {}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return workers_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  // Every waiting task gets a worker: none waits behind a blocked one.
  ++workers_;
  try {
    std::thread([this] { worker_loop(); }).detach();
  } catch (...) {
    --workers_;  // no thread: the destructor must not wait for it
    queue_.pop_back();
    throw;
  }
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task's failure is its own; the worker lives on.
      }
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken && workers_ > kept_workers_) break;
  }
  if (--workers_ == 0) all_done_.notify_all();
}

}  // namespace framework
