// The window a press lands on: the top-level window the server picks for input there.

#include <cmath>

#include "platform/press_target.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform {
namespace {

constexpr const char* kTarget = "zembro_lib::platform::x11::press_target";

xcb_window_t top_level_at(const x11::Connection& c, std::int32_t x, std::int32_t y) {
  const float scale = x11::scale_factor(c);
  auto pointer = x11::reply(xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), c.root()), nullptr));
  if (pointer && pointer->same_screen && x11::to_points(pointer->root_x, scale) == x &&
      x11::to_points(pointer->root_y, scale) == y)
    return pointer->child;
  // The pointer has moved on: the child of the root at the point, in the
  // stacking order as it is now, input shapes honoured like the pointer's.
  const auto px = static_cast<std::int16_t>(std::lround(x * double(scale)));
  const auto py = static_cast<std::int16_t>(std::lround(y * double(scale)));
  auto at = x11::reply(xcb_translate_coordinates_reply(
      c.get(), xcb_translate_coordinates(c.get(), c.root(), c.root(), px, py), nullptr));
  return at ? at->child : xcb_window_t{XCB_WINDOW_NONE};
}

class X11PressTarget final : public PressTarget {
 public:
  bool lands_on_window(std::int32_t x, std::int32_t y, std::uint32_t window) override {
    const auto connection = x11::shared_connection();
    if (!connection) {
      utils::debug_log::dropped(kTarget, "the window under a press could not be read", connection.error());
      return false;
    }
    const x11::Connection& c = *connection.value();
    const xcb_window_t top = top_level_at(c, x, y);
    if (top == XCB_WINDOW_NONE) return false;  // the root: no window there
    if (top == window || x11::top_level_of(c, window) == top) return true;
    // A menu or tooltip of the window's own program: override-redirect, made
    // by the same client (its ids share the client's base) or process.
    auto a = x11::reply(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), top), nullptr));
    if (!a || !a->override_redirect) return false;
    const std::uint32_t client_bits = ~xcb_get_setup(c.get())->resource_id_mask;
    if ((top & client_bits) == (window & client_bits)) return true;
    const auto pid = x11::window_pid(c, top);
    return pid && pid == x11::window_pid(c, window);
  }
};

}  // namespace

PressTarget& press_target() { return Replaceable<PressTarget>::current<X11PressTarget>(); }

}  // namespace zembro_lib::platform
