#pragma once

#include <functional>
#include <mutex>

#include "platform/fake/fake_guard.h"
#include "platform/press_target.h"

namespace zembro_lib::platform::fake {

// Every press lands on the window asked about, unless a test says otherwise.
class FakePressTarget final : public PressTarget {
 public:
  using Answer = std::function<bool(std::int32_t x, std::int32_t y, std::uint32_t window)>;
  void set(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  bool lands_on_window(std::int32_t x, std::int32_t y, std::uint32_t window) override {
    std::lock_guard lock(mutex_);
    return !answer_ || answer_(x, y, window);
  }

 private:
  std::mutex mutex_;
  Answer answer_;
};

}  // namespace zembro_lib::platform::fake
