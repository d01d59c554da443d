#pragma once
// Real X11 windows for the display tests: made with xcb, managed by the
// window manager under test, painted by the server from their background.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include "platform/x11/connection.h"
#include "support/wait.h"
#include "support/x_connection.h"

namespace targets_test {

namespace x11 = zembro_lib::platform::x11;

struct WindowSpec {
  std::string title;
  std::string wm_class = "QvTestApp";
  std::uint32_t pid = static_cast<std::uint32_t>(::getppid());  // not ours, so it is listed
  std::int16_t x = 100, y = 100;
  std::uint16_t width = 640, height = 480;
  std::uint32_t colour = 0xff0000;  // 0xRRGGBB
  bool content_protected = false;
  bool takes_focus = true;  // false: a window the window manager never focuses (no input hint)
};

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = -1) {
  return timeout_ms < 0 ? test_support::wait_until(done)
                        : test_support::wait_until(done, std::chrono::milliseconds(timeout_ms));
}

class TestWindow {
 public:
  TestWindow(x11::Connection& c, const WindowSpec& spec) : c_(c), id_(xcb_generate_id(c.get())) {
    const std::uint32_t values[] = {spec.colour, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, id_, c.root(), spec.x, spec.y, spec.width, spec.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, c.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const auto utf8 = c.atom("UTF8_STRING");
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id_, c.atom("_NET_WM_NAME"), utf8, 8,
                        static_cast<std::uint32_t>(spec.title.size()), spec.title.data());
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(spec.title.size()), spec.title.data());
    const std::string wm_class = "qvtest" + std::string(1, '\0') + spec.wm_class + std::string(1, '\0');
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id_, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &spec.pid);
    if (spec.content_protected) {
      const std::uint32_t one = 1;
      xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id_, c.atom(zembro_lib::utils::content_protected_atom),
                          XCB_ATOM_CARDINAL, 32, 1, &one);
    }
    // Placed where asked, not where the window manager would like.
    xcb_size_hints_t hints{};
    xcb_icccm_size_hints_set_position(&hints, 1, spec.x, spec.y);
    xcb_icccm_size_hints_set_size(&hints, 1, spec.width, spec.height);
    xcb_icccm_set_wm_normal_hints(c.get(), id_, &hints);
    if (!spec.takes_focus) {
      xcb_icccm_wm_hints_t wm_hints{};
      xcb_icccm_wm_hints_set_input(&wm_hints, 0);
      xcb_icccm_set_wm_hints(c.get(), id_, &wm_hints);
    }
    xcb_map_window(c.get(), id_);
    xcb_flush(c.get());
    managed_ = wait_until([&] {
      for (auto w : x11::clients_front_to_back(c_))
        if (w == id_) return x11::viewable(c_, id_);
      return false;
    });
    // Let the window manager finish placing, decorating and focusing it: it
    // tells no client when it is done with a new window.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ~TestWindow() {
    xcb_destroy_window(c_.get(), id_);
    xcb_flush(c_.get());
    wait_until([&] {
      const auto clients = x11::clients_front_to_back(c_);
      return std::find(clients.begin(), clients.end(), id_) == clients.end();
    });
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  xcb_window_t id() const { return id_; }
  bool managed() const { return managed_; }
  x11::PixelRect rect() const { return x11::root_rect(c_, id_).value_or(x11::PixelRect{}); }

  // As a pager would ask, so the window manager always obeys.
  void activate() const {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id_;
    event.type = c_.atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_.get(), 0, c_.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c_.get());
  }
  bool is_active() const { return x11::get_u32(c_, c_.root(), "_NET_ACTIVE_WINDOW") == id_; }

  // Adds a child of another colour, drawn by the server like the window itself.
  void add_patch(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint32_t colour) {
    const xcb_window_t child = xcb_generate_id(c_.get());
    xcb_create_window(c_.get(), XCB_COPY_FROM_PARENT, child, id_, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      c_.screen()->root_visual, XCB_CW_BACK_PIXEL, &colour);
    xcb_map_window(c_.get(), child);
    xcb_flush(c_.get());
    x11::viewable(c_, child);  // a round trip, so the child is shown when this returns
  }

 private:
  x11::Connection& c_;
  xcb_window_t id_;
  bool managed_ = false;
};

// Front-to-back position of a client in the window manager's stacking order.
inline int stacking_index(const x11::Connection& c, xcb_window_t w) {
  const auto list = x11::clients_front_to_back(c);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == w) return static_cast<int>(i);
  return -1;
}

}  // namespace targets_test
