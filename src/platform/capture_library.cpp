/*
 * Picks the monitor a window belongs to by its centre or by overlap, falling back to the primary
 * monitor and then the first one, and clamps window-server numbers into the 32-bit record types.
 */
#include "platform/capture_library.h"

#include <cmath>
#include <limits>

namespace zembro_lib::platform {
namespace {

struct Rect {
  double x, y, w, h;
};

// Half-open bounds: a point on the right or bottom edge lies outside, so two monitors sharing an
// edge never both contain it.
bool contains(const Rect& r, double px, double py) { return px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h; }

// Overlap of positive area; rectangles that only touch do not intersect.
bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

std::optional<CaptureMonitor> current_monitor_of(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                 std::uint32_t height, const std::vector<CaptureMonitor>& monitors) {
  const Rect window{double(x), double(y), double(width), double(height)};
  // A window at (100, 50) of 200 x 100 has its centre at (200, 100); the first monitor in list
  // order that holds the centre or overlaps the window wins, even if a later one covers more of
  // it.
  const double cx = window.x + window.w / 2, cy = window.y + window.h / 2;
  for (const auto& m : monitors) {
    const Rect r{double(m.x), double(m.y), double(m.width), double(m.height)};
    if (contains(r, cx, cy) || intersects(r, window)) return m;
  }
  for (const auto& m : monitors)
    if (m.is_primary) return m;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

std::int32_t saturate_i32(double value) {
  // NaN becomes 0; in-range values truncate toward zero, so -1.7 gives -1.
  if (std::isnan(value)) return 0;
  if (value <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturate_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace zembro_lib::platform
