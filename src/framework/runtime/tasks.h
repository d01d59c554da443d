#pragma once
// The multi-threaded task runtime: every task gets a worker of its own as long
// as it runs, so a task that blocks (an external tool, a recording start)
// never holds up another. Idle workers are kept for reuse and retire after a
// while.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t kept_workers = 4,
                       std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~TaskRuntime();  // waits for the running tasks
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  std::size_t worker_count() const;

 private:
  void worker_loop();

  const std::size_t kept_workers_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace framework
