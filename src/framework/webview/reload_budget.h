#pragma once
// How often a window's page is loaded again after its web process ended: a
// web process that keeps dying is not started again in a loop.

#include <chrono>
#include <cstddef>
#include <deque>

namespace framework {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kReloads = 3;
  static constexpr std::chrono::seconds kPeriod{60};

  // Whether one more reload may happen at `now` (at most kReloads within
  // any kPeriod); a reload allowed is counted.
  bool take(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kPeriod) recent_.pop_front();
    if (recent_.size() >= kReloads) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace framework
