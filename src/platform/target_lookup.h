#pragma once
// Targets by number or by point, and a press as a position in percent of the
// target window. Every call asks the capture library afresh.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/capture_library.h"
#include "utils/result.h"

namespace zembro_lib::platform::target_lookup {

// Margins in frame pixels cut off a window image before it becomes a step.
struct CropInsets {
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t left = 0;
};

// The target number of a press check, shared between the caller and the lookup.
struct SharedWindowNumber {
  std::mutex lock;
  std::optional<std::uint32_t> value;
};

std::optional<platform::CaptureWindow> get_window_by_target_id(std::uint32_t window_number);
std::optional<platform::CaptureMonitor> get_monitor_by_target_id(std::uint32_t display_id);
// The first display whose closed rectangle holds the point.
std::optional<platform::CaptureMonitor> get_monitor_by_coordinates(std::int32_t x, std::int32_t y);

// (x percent, y percent) of the press in the window, or of the part left
// after the cut; not clamped. Error: "Window not found".
utils::Result<std::pair<double, double>> get_window_coords(SharedWindowNumber& target, std::int32_t x, std::int32_t y,
                                                    std::optional<CropInsets> insets);

// The arithmetic of get_window_coords on a window already looked up.
std::pair<double, double> press_percent(const platform::CaptureWindow& window, std::int32_t x, std::int32_t y,
                                        std::optional<CropInsets> insets);
bool monitor_contains(const platform::CaptureMonitor& monitor, std::int32_t x, std::int32_t y);

}  // namespace zembro_lib::platform::target_lookup
