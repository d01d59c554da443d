#pragma once
// The front window of the frontmost application.
//
// On X11: the frontmost application is the process owning _NET_ACTIVE_WINDOW
// (its _NET_WM_PID); its front window is the first of its viewable clients in
// stacking order, front to back, at least 50 x 50 points. The executable of
// the process (/proc/<pid>/exe) stands in for the application bundle's path;
// it is empty when it cannot be read.

#include <cstdint>
#include <optional>
#include <string>

namespace zembro_lib::platform {

struct FrontmostWindowInfo {
  std::string title;
  std::string app_name;
  std::string executable_path;
  std::uint64_t process_id = 0;
  std::uint32_t window_number = 0;
  double x = 0, y = 0, width = 0, height = 0;  // points
};

class FrontmostWindow {
 public:
  virtual ~FrontmostWindow() = default;
  // Absent when there is no such window.
  virtual std::optional<FrontmostWindowInfo> query() = 0;
};

// Windows smaller than this in either direction are passed over.
inline constexpr double min_frontmost_side = 50.0;

// The system's, or the fake a test installed (fake/fake_guard.h).
FrontmostWindow& frontmost_window();

}  // namespace zembro_lib::platform
