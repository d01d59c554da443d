// The frontmost window from _NET_ACTIVE_WINDOW and the stacking order.

#include <filesystem>

#include "platform/frontmost_window.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform {
namespace {

std::string executable_of(std::uint32_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : path.string();
}

class X11FrontmostWindow final : public FrontmostWindow {
 public:
  std::optional<FrontmostWindowInfo> query() override {
    const auto connection = x11::shared_connection();
    if (!connection) {
      utils::debug_log::dropped("zembro_lib::platform::x11::frontmost_window", "the frontmost window could not be read",
                                connection.error());
      return std::nullopt;
    }
    const auto& c = connection.value();
    auto active = x11::get_u32(*c, c->root(), "_NET_ACTIVE_WINDOW");
    if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
    auto pid = x11::window_pid(*c, *active);
    if (!pid) return std::nullopt;
    const double scale = x11::scale_factor(*c);
    for (const xcb_window_t w : x11::clients_front_to_back(*c)) {
      if (x11::window_pid(*c, w) != pid || !x11::viewable(*c, w)) continue;
      auto rect = x11::root_rect(*c, w);
      if (!rect) continue;
      FrontmostWindowInfo info;
      info.width = rect->width / scale;
      info.height = rect->height / scale;
      if (info.width < min_frontmost_side || info.height < min_frontmost_side) continue;
      info.x = rect->x / scale;
      info.y = rect->y / scale;
      info.title = x11::window_title(*c, w).value_or("");
      info.app_name = x11::window_class(*c, w).value_or("");
      info.executable_path = executable_of(*pid);
      info.process_id = *pid;
      info.window_number = w;
      return info;
    }
    return std::nullopt;
  }
};

}  // namespace

FrontmostWindow& frontmost_window() { return Replaceable<FrontmostWindow>::current<X11FrontmostWindow>(); }

}  // namespace zembro_lib::platform
