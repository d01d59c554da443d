/*
 * Finds capture windows and monitors by id or by point, asking the capture library anew on each
 * call. It also turns a press into percentages of a window, optionally after crop insets are taken
 * off.
 */
#include "platform/target_lookup.h"

namespace zembro_lib::platform::target_lookup {
namespace {

// Signed 32-bit sums and differences wrap as the window server's numbers would.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

std::optional<platform::CaptureWindow> get_window_by_target_id(std::uint32_t window_number) {
  auto list = platform::capture_library().windows();
  if (!list) return std::nullopt;
  for (auto& w : *list)
    if (w.id == window_number) return std::move(w);
  return std::nullopt;
}

std::optional<platform::CaptureMonitor> get_monitor_by_target_id(std::uint32_t display_id) {
  auto list = platform::capture_library().monitors();
  if (!list) return std::nullopt;
  for (auto& m : *list)
    if (m.id == display_id) return std::move(m);
  return std::nullopt;
}

bool monitor_contains(const platform::CaptureMonitor& m, std::int32_t x, std::int32_t y) {
  // The rectangle is closed: a 1920-wide monitor at x 0 holds x 1920. A point on the edge two
  // monitors share goes to the first in the list.
  const std::int32_t right = wrap(std::int64_t(m.x) + static_cast<std::int32_t>(m.width));
  const std::int32_t bottom = wrap(std::int64_t(m.y) + static_cast<std::int32_t>(m.height));
  return x >= m.x && x <= right && y >= m.y && y <= bottom;
}

std::optional<platform::CaptureMonitor> get_monitor_by_coordinates(std::int32_t x, std::int32_t y) {
  auto list = platform::capture_library().monitors();
  if (!list) return std::nullopt;
  for (auto& m : *list)
    if (monitor_contains(m, x, y)) return std::move(m);
  return std::nullopt;
}

std::pair<double, double> press_percent(const platform::CaptureWindow& window, std::int32_t x, std::int32_t y,
                                        std::optional<CropInsets> insets) {
  const std::int32_t dx = wrap(std::int64_t(x) - window.x);
  const std::int32_t dy = wrap(std::int64_t(y) - window.y);
  if (!insets) {
    // Without insets: a window at x 100 and 400 wide, pressed at x 300, gives dx 200 and 200 * 100
    // / 400 = 50 percent.
    return {double(wrap(std::int64_t(dx) * 100)) / double(window.width),
            double(wrap(std::int64_t(dy) * 100)) / double(window.height)};
  }
  const double s = window.current_monitor.scale_factor;
  const std::uint32_t horizontal = insets->right + insets->left;  // unsigned 32-bit sums
  const std::uint32_t vertical = insets->top + insets->bottom;
  // Insets are frame pixels, so they are divided by the scale to become points: at scale 2, with
  // left and right insets of 20, a 400-point window keeps 380 points, and dx 110 gives (110 - 10)
  // * 100 / 380 ≈ 26.3.
  const double px = (double(dx) - double(insets->left) / s) * 100.0 / (double(window.width) - double(horizontal) / s);
  const double py = (double(dy) - double(insets->top) / s) * 100.0 / (double(window.height) - double(vertical) / s);
  return {px, py};
}

utils::Result<std::pair<double, double>> get_window_coords(SharedWindowNumber& target, std::int32_t x, std::int32_t y,
                                                    std::optional<CropInsets> insets) {
  std::optional<platform::CaptureWindow> window;
  {
    std::lock_guard lock(target.lock);
    // The lookup runs under the lock, so the number cannot change before its window is found; an
    // empty number gives the same error as an unknown one.
    if (target.value) window = get_window_by_target_id(*target.value);
  }
  if (!window) return utils::Error{"Window not found"};
  return press_percent(*window, x, y, insets);
}

}  // namespace zembro_lib::platform::target_lookup
