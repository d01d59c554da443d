#pragma once
// Collects the messages of the log records at or above a level (1 trace ..
// 5 error) for the life of the object.

#include <mutex>
#include <string>
#include <vector>

#include "framework/log.h"

namespace test_support {

class LogCapture {
 public:
  explicit LogCapture(int min_level = 1) {
    framework::log::forward_to([this, min_level](const std::string& message, int level) {
      if (level < min_level) return;
      std::lock_guard lock(mutex_);
      lines_.push_back(message);
    });
  }
  ~LogCapture() { framework::log::forward_to(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count_starting_with(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      if (l.starts_with(prefix)) ++n;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
