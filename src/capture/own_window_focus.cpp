/*
 * Forwards both own-window press tests to the platform press-target service, by screen point or by
 * top-level window number.
 */
#include "capture/own_window_focus.h"

#include "platform/press_target.h"

namespace zembro_lib::capture {

bool press_on_own_window(std::int32_t x, std::int32_t y) {
  return platform::press_target().lands_on_own_window(x, y);
}

bool press_on_own_window(std::uint32_t top_level) { return platform::press_target().is_own_top_level(top_level); }

}  // namespace zembro_lib::capture
