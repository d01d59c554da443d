#include <atomic>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "platform/permissions.h"
#include "platform/x11/connection.h"
#include "utils/process_lifetime.h"

namespace zembro_lib::platform {
namespace {

class X11Permissions final : public Permissions {
 public:
  bool screen_capture_granted() override {
    try {
      x11::Connection c;
      // One pixel of the root window: refused by a server that keeps the
      // screen from this client (for example a restrictive security policy).
      auto image = x11::reply(xcb_get_image_reply(
          c.get(), xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), 0, 0, 1, 1, ~0u), nullptr));
      return image != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool accessibility_trusted() override {
    try {
      x11::Connection c;
      const auto* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
      if (!ext || !ext->present) return false;
      auto version = x11::reply(xcb_input_xi_query_version_reply(
          c.get(), xcb_input_xi_query_version(c.get(), 2, 0), nullptr));
      return version && version->major_version >= 2;
    } catch (const std::exception&) {
      return false;
    }
  }
};

std::atomic<Permissions*> replacement{nullptr};

}  // namespace

Permissions& permissions() {
  static auto& system = utils::process_lifetime<X11Permissions>();  // detached threads reach it
  Permissions* p = replacement.load();
  return p ? *p : system;
}

void set_permissions(Permissions* r) { replacement.store(r); }

}  // namespace zembro_lib::platform
