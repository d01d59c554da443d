#pragma once
// The window and display capture library: what a recording can be aimed at
// and still images of it.
//
// On X11:
// - windows are the window manager's top-level clients, front to back
//   (_NET_CLIENT_LIST_STACKING reversed); the number is the client window's
//   XID, the title _NET_WM_NAME or else WM_NAME, the application name the
//   class part of WM_CLASS. A client without a title or a class is left out,
//   and so are the program's content-protected windows (the counterpart of a
//   sharing state of none). Bounds are the client area in root coordinates,
//   converted to points with the scale factor; minimised means
//   _NET_WM_STATE_HIDDEN.
// - displays are the RandR monitors: the id is the monitor's name atom, the
//   model number the EDID product code of its first output (0 when unknown),
//   the main display the primary monitor (else the first).
// - a window's image is its own content even where it is covered (the
//   Composite pixmap of its frame, cut to the client area); a display's image
//   is composed on the server from the top-level pixmaps in stacking order,
//   without the program's content-protected windows. When no compositor runs,
//   the root's children are redirected automatically for the life of the
//   process so that every window keeps its own pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rgba_frame.h"
#include "utils/result.h"

namespace zembro_lib::platform {

struct CaptureMonitor {
  std::uint32_t id = 0;
  std::string name;  // "Monitor #" and the model number
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale_factor = 1.0f;  // device pixels per point
  bool is_primary = false;
};

struct CaptureWindow {
  std::uint32_t id = 0;
  std::string title;
  std::string app_name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_minimized = false;
  CaptureMonitor current_monitor;
};

class CaptureLibrary {
 public:
  virtual ~CaptureLibrary() = default;
  // Absent when the window server cannot be asked.
  virtual std::optional<std::vector<CaptureWindow>> windows() = 0;
  virtual std::optional<std::vector<CaptureMonitor>> monitors() = 0;
  // Images fail with a short text saying why.
  virtual utils::Result<RgbaFrame> capture_window(std::uint32_t window_id) = 0;
  virtual utils::Result<RgbaFrame> capture_monitor(std::uint32_t monitor_id) = 0;
};

// The system's, or the fake a test installed (fake/fake_guard.h).
CaptureLibrary& capture_library();

// The current display of a window with bounds in points: the first monitor
// that contains the window's centre or overlaps it, else the main one.
// Absent only when there is no monitor at all.
std::optional<CaptureMonitor> current_monitor_of(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                 std::uint32_t height, const std::vector<CaptureMonitor>& monitors);

// Saturating conversions from window-server numbers to the records' types.
std::int32_t saturate_i32(double value);
std::uint32_t saturate_u32(double value);

}  // namespace zembro_lib::platform
