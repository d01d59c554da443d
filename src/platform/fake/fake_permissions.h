/*
 * Answers the two permission checks from flags a test sets, both granted by default, and counts
 * each check so a test can see how often it was asked.
 */
#pragma once

#include <atomic>

#include "platform/permissions.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

class FakePermissions final : public Permissions {
 public:
  std::atomic<bool> screen_capture{true};
  std::atomic<bool> accessibility{true};
  std::atomic<int> screen_capture_asked{0};
  std::atomic<int> accessibility_asked{0};

  bool screen_capture_granted() override {
    ++screen_capture_asked;
    return screen_capture;
  }
  bool accessibility_trusted() override {
    ++accessibility_asked;
    return accessibility;
  }
};

}  // namespace zembro_lib::platform::fake
