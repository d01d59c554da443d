/*
 * Answers whatever `info` a test sets; left empty, query reports that there is no frontmost
 * window.
 */
#pragma once

#include "platform/frontmost_window.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

class FakeFrontmostWindow final : public FrontmostWindow {
 public:
  std::optional<FrontmostWindowInfo> info;
  std::optional<FrontmostWindowInfo> query() override { return info; }
};

}  // namespace zembro_lib::platform::fake
