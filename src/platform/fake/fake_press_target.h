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
  // A press seen on a top-level: the test's answer for the point (0, 0).
  bool top_level_is_window(std::uint32_t, std::uint32_t window) override { return lands_on_window(0, 0, window); }
  // Presses on the program's own windows: none unless a test says so.
  void set_own(std::function<bool(std::int32_t x, std::int32_t y)> own) {
    std::lock_guard lock(mutex_);
    own_ = std::move(own);
  }
  bool lands_on_own_window(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mutex_);
    return own_ && own_(x, y);
  }
  bool is_own_top_level(std::uint32_t) override { return false; }

 private:
  std::mutex mutex_;
  Answer answer_;
  std::function<bool(std::int32_t x, std::int32_t y)> own_;
};

}  // namespace zembro_lib::platform::fake
