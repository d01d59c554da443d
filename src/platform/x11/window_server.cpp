// The own pass: viewable clients with their owner pid and a layer from their
// window type and state.

#include <algorithm>

#include "platform/window_server.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform {
namespace {

std::uint32_t layer_of(const x11::Connection& c, xcb_window_t window) {
  const auto types = x11::get_u32_list(c, window, "_NET_WM_WINDOW_TYPE");
  // The first type the window names is its preferred one; none means normal.
  std::uint32_t result = layer::normal;
  if (!types.empty()) {
    const auto t = types.front();
    auto is = [&](std::string_view name) { return t == c.atom(name); };
    if (is("_NET_WM_WINDOW_TYPE_NORMAL") || is("_NET_WM_WINDOW_TYPE_DIALOG")) result = layer::normal;
    else if (is("_NET_WM_WINDOW_TYPE_DOCK")) result = layer::dock;
    else if (is("_NET_WM_WINDOW_TYPE_DESKTOP")) result = layer::desktop;
    else if (is("_NET_WM_WINDOW_TYPE_NOTIFICATION")) result = layer::notification;
    else if (is("_NET_WM_WINDOW_TYPE_SPLASH")) result = layer::splash;
    else if (is("_NET_WM_WINDOW_TYPE_TOOLTIP")) result = layer::tooltip;
    else if (is("_NET_WM_WINDOW_TYPE_UTILITY") || is("_NET_WM_WINDOW_TYPE_TOOLBAR")) result = layer::floating;
    else if (is("_NET_WM_WINDOW_TYPE_MENU") || is("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") ||
             is("_NET_WM_WINDOW_TYPE_POPUP_MENU") || is("_NET_WM_WINDOW_TYPE_COMBO"))
      result = layer::menu;
    else result = layer::other;
  }
  if (result == layer::normal && x11::has_net_wm_state(c, window, "_NET_WM_STATE_ABOVE")) result = layer::floating;
  return result;
}

class X11WindowServer final : public WindowServer {
 public:
  std::optional<std::vector<WindowServerEntry>> on_screen_windows() override {
    const auto connection = x11::shared_connection();
    if (!connection) {
      utils::debug_log::dropped("zembro_lib::platform::x11::window_server", "the window stack could not be read",
                                connection.error());
      return std::nullopt;
    }
    const x11::Connection& c = *connection.value();
    std::vector<WindowServerEntry> entries;
    for (const xcb_window_t w : x11::clients_front_to_back(c)) {
      if (!x11::viewable(c, w)) continue;
      auto pid = x11::window_pid(c, w);
      if (!pid) continue;
      entries.push_back({w, layer_of(c, w), *pid});
    }
    return entries;
  }
};

}  // namespace

WindowServer& window_server() { return Replaceable<WindowServer>::current<X11WindowServer>(); }

}  // namespace zembro_lib::platform
