#pragma once
// Which window a press at a point lands on. The focus alone does not tell:
// some window managers leave it on the last window when the desktop or a
// window that takes no focus is pressed.
//
// On X11: the top-level window under the point as the server picks it for
// input (input shapes honoured, so a compositor's overlay is passed over):
// XQueryPointer's child while the pointer is still there, else the root's
// child at the point by XTranslateCoordinates. A press lands on a window when
// that top-level is the window or its frame, or an override-redirect window
// (a menu, a tooltip) of the same X client or process.

#include <cstdint>

namespace zembro_lib::platform {

class PressTarget {
 public:
  virtual ~PressTarget() = default;
  // `x`, `y`: global display coordinates in points. False as well when the
  // window server cannot be asked.
  virtual bool lands_on_window(std::int32_t x, std::int32_t y, std::uint32_t window) = 0;
  // The same for the top-level window the press was seen on (a child of the
  // root; 0 for the desktop), without asking where the point is now.
  virtual bool top_level_is_window(std::uint32_t top_level, std::uint32_t window) = 0;
  // Whether the top-level window under the point is one of this process's
  // own (by the process id its windows carry). False as well when the window
  // server cannot be asked.
  virtual bool lands_on_own_window(std::int32_t x, std::int32_t y) = 0;
  // The same for the top-level window the press was seen on (a child of the
  // root; 0 for the desktop), without asking where the point is now.
  virtual bool is_own_top_level(std::uint32_t top_level) = 0;
};

// The system's, or the fake a test installed (fake/fake_guard.h).
PressTarget& press_target();

}  // namespace zembro_lib::platform
