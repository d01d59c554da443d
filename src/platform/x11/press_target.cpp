// The window a press lands on: the top-level window the server picks for input there.

#include <unistd.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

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

// The process whose window `top` (a child of the root) is: its own
// _NET_WM_PID, else that of the client a window manager's frame holds.
std::optional<std::uint32_t> top_level_pid(const x11::Connection& c, xcb_window_t top) {
  if (auto pid = x11::window_pid(c, top)) return pid;
  auto tree = x11::reply(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), top), nullptr));
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
      if (auto pid = x11::window_pid(c, children[i])) return pid;
  }
  // Frames that nest the client deeper.
  for (const xcb_window_t client : x11::clients_front_to_back(c))
    if (x11::top_level_of(c, client) == top) return x11::window_pid(c, client);
  return std::nullopt;
}

class X11PressTarget final : public PressTarget {
 public:
  bool lands_on_own_window(std::int32_t x, std::int32_t y) override {
    return ask([&](const x11::Connection& c) { return is_own(c, top_level_at(c, x, y)); });
  }

  bool is_own_top_level(std::uint32_t top_level) override {
    if (top_level == XCB_WINDOW_NONE) return false;  // the desktop: nothing to ask
    return ask([&](const x11::Connection& c) { return is_own(c, top_level); });
  }

  bool lands_on_window(std::int32_t x, std::int32_t y, std::uint32_t window) override {
    return ask([&](const x11::Connection& c) { return holds(c, top_level_at(c, x, y), window); });
  }

  bool top_level_is_window(std::uint32_t top_level, std::uint32_t window) override {
    if (top_level == XCB_WINDOW_NONE) return false;  // the desktop: nothing to ask
    return ask([&](const x11::Connection& c) { return holds(c, top_level, window); });
  }

 private:
  // The answer of `question` on the shared connection; false when the window
  // server cannot be asked.
  template <typename Question>
  static bool ask(Question&& question) {
    const auto connection = x11::shared_connection();
    if (!connection) {
      utils::debug_log::dropped(kTarget, "the window under a press could not be read", connection.error());
      return false;
    }
    return question(*connection.value());
  }

  // Whether a press on `top` (a child of the root) is a press on `window`:
  // the window itself, the frame a window manager put around it, or a menu
  // or tooltip of the window's own program.
  static bool holds(const x11::Connection& c, xcb_window_t top, std::uint32_t window) {
    if (top == XCB_WINDOW_NONE) return false;  // the root: no window there
    if (top == window || x11::top_level_of(c, window) == top) return true;
    // Override-redirect, made by the same client (its ids share the
    // client's base) or process.
    auto a = x11::reply(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), top), nullptr));
    if (!a || !a->override_redirect) return false;
    const std::uint32_t client_bits = ~xcb_get_setup(c.get())->resource_id_mask;
    if ((top & client_bits) == (window & client_bits)) return true;
    const auto pid = x11::window_pid(c, top);
    return pid && pid == x11::window_pid(c, window);
  }

  // Whose a top-level is, remembered: a burst of presses on one window asks
  // the server once, where each answer costs a round trip on a busy machine.
  bool is_own(const x11::Connection& c, xcb_window_t top) {
    if (top == XCB_WINDOW_NONE) return false;
    {
      std::lock_guard lock(owners_lock_);
      if (const auto it = owners_.find(top); it != owners_.end()) return it->second;
    }
    const auto pid = top_level_pid(c, top);
    const bool own = pid && *pid == static_cast<std::uint32_t>(::getpid());
    std::lock_guard lock(owners_lock_);
    if (owners_.size() >= kOwnersKept) owners_.clear();
    owners_[top] = own;
    return own;
  }

  static constexpr std::size_t kOwnersKept = 64;
  std::mutex owners_lock_;
  std::unordered_map<xcb_window_t, bool> owners_;
};

}  // namespace

PressTarget& press_target() { return Replaceable<PressTarget>::current<X11PressTarget>(); }

}  // namespace zembro_lib::platform
