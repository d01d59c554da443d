/*
 * Returns `entries` as a test sets it: an empty list by default, nullopt to act as a server that
 * gives no list.
 */
#pragma once

#include "platform/window_server.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

class FakeWindowServer final : public WindowServer {
 public:
  std::optional<std::vector<WindowServerEntry>> entries = std::vector<WindowServerEntry>{};
  std::optional<std::vector<WindowServerEntry>> on_screen_windows() override { return entries; }
};

}  // namespace zembro_lib::platform::fake
