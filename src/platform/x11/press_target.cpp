// The window a press lands on, from the pointer's own pick or the stacking order.

#include <cmath>
#include <vector>

#include "platform/press_target.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform {
namespace {

constexpr const char* kTarget = "zembro_lib::platform::x11::press_target";

// The topmost viewable input-output child of the root holding the pixel.
xcb_window_t top_level_in_stack(const x11::Connection& c, std::int32_t px, std::int32_t py) {
  auto tree = x11::reply(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr));
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometries;
  for (int i = 0; i < count; ++i) {
    attributes.push_back(xcb_get_window_attributes(c.get(), children[i]));
    geometries.push_back(xcb_get_geometry(c.get(), children[i]));
  }
  xcb_window_t found = XCB_WINDOW_NONE;
  for (int i = count - 1; i >= 0; --i) {  // front to back; every reply read, so none is left queued
    auto a = x11::reply(xcb_get_window_attributes_reply(c.get(), attributes[i], nullptr));
    auto g = x11::reply(xcb_get_geometry_reply(c.get(), geometries[i], nullptr));
    if (found != XCB_WINDOW_NONE || !a || !g) continue;
    if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    const std::int32_t border = g->border_width;
    if (px >= g->x && py >= g->y && px < g->x + g->width + 2 * border && py < g->y + g->height + 2 * border)
      found = children[i];
  }
  return found;
}

xcb_window_t top_level_at(const x11::Connection& c, std::int32_t x, std::int32_t y) {
  const float scale = x11::scale_factor(c);
  auto pointer = x11::reply(xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), c.root()), nullptr));
  if (pointer && pointer->same_screen && x11::to_points(pointer->root_x, scale) == x &&
      x11::to_points(pointer->root_y, scale) == y)
    return pointer->child;
  return top_level_in_stack(c, std::int32_t(std::lround(x * double(scale))),
                            std::int32_t(std::lround(y * double(scale))));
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
