#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "platform/permissions.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform {
namespace {

class X11Permissions final : public Permissions {
 public:
  bool screen_capture_granted() override {
    const auto connection = x11::Connection::open();
    if (!connection) {
      utils::debug_log::dropped("zembro_lib::platform::x11::permissions",
                                "the screen could not be read, so capture counts as not permitted", connection.error());
      return false;
    }
    const x11::Connection& c = *connection.value();
    // One pixel of the root window: refused by a server that keeps the
    // screen from this client (for example a restrictive security policy).
    auto image = x11::reply(xcb_get_image_reply(
        c.get(), xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), 0, 0, 1, 1, ~0u), nullptr));
    return image != nullptr;
  }

  bool accessibility_trusted() override {
    const auto connection = x11::Connection::open();
    if (!connection) {
      utils::debug_log::dropped("zembro_lib::platform::x11::permissions",
                                "the input extension could not be asked, so input counts as not permitted",
                                connection.error());
      return false;
    }
    const x11::Connection& c = *connection.value();
    const auto* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
    if (!ext || !ext->present) return false;
    auto version =
        x11::reply(xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 0), nullptr));
    return version && version->major_version >= 2;
  }
};

}  // namespace

Permissions& permissions() { return Replaceable<Permissions>::current<X11Permissions>(); }

}  // namespace zembro_lib::platform
