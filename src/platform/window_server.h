#pragma once
// The window server's own pass over the windows on screen: window number to
// layer and owning process.
//
// On X11: the viewable top-level clients of _NET_CLIENT_LIST_STACKING that
// carry _NET_WM_PID (a client without it is left out, like an entry without an
// owner pid). The layer stands for the window level: 0 for normal application
// windows and dialogs, otherwise the level that window type has on a desktop
// with levels (docks, desktops, menus, notifications, splash screens,
// utilities, and windows kept above the others).

#include <cstdint>
#include <optional>
#include <vector>

namespace zembro_lib::platform {

namespace layer {
inline constexpr std::uint32_t normal = 0;
inline constexpr std::uint32_t floating = 3;      // utility windows, windows kept above
inline constexpr std::uint32_t dock = 20;
inline constexpr std::uint32_t menu = 101;        // menus, drop-downs, pop-ups, combo lists
inline constexpr std::uint32_t notification = 23;
inline constexpr std::uint32_t splash = 8;
inline constexpr std::uint32_t tooltip = 500;
inline constexpr std::uint32_t desktop = 0x80000000u;  // below everything
inline constexpr std::uint32_t other = 0x7fffffffu;
}  // namespace layer

struct WindowServerEntry {
  std::uint32_t number = 0;
  std::uint32_t layer = 0;
  std::uint32_t owner_pid = 0;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // Absent when the window server gives no list.
  virtual std::optional<std::vector<WindowServerEntry>> on_screen_windows() = 0;
};

// The system's, or the fake a test installed (fake/fake_guard.h).
WindowServer& window_server();

}  // namespace zembro_lib::platform
