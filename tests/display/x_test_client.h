#pragma once
// A plain X client for display tests: makes managed windows with a chosen
// process id and makes real input through XTEST.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include "platform/x11/connection.h"
#include "support/x_connection.h"

namespace test_x {

namespace x11 = zembro_lib::platform::x11;

struct Point {
  int x = 0;
  int y = 0;
};

class Client {
 public:
  xcb_connection_t* c() const { return connection_.get(); }
  xcb_window_t root() const { return connection_.root(); }

  // A window of the window manager (not override-redirect) whose
  // _NET_WM_PID is `pid`, mapped and managed; answers its top-left corner in
  // root coordinates.
  xcb_window_t make_window(std::uint32_t pid, int width, int height, std::uint32_t event_mask = 0) {
    const xcb_window_t w = xcb_generate_id(c());
    const std::uint32_t values[] = {connection_.screen()->white_pixel, event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, w, root(), 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      connection_.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, w, connection_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    const std::string title = "input test window";
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c(), w);
    xcb_flush(c());
    wait_until_managed(w);
    return w;
  }

  Point origin(xcb_window_t w) const {
    auto t = x11::reply(
        xcb_translate_coordinates_reply(c(), xcb_translate_coordinates(c(), w, root(), 0, 0), nullptr));
    if (!t) throw std::runtime_error("cannot place the test window");
    return {t->dst_x, t->dst_y};
  }

  // The top-level window (the window manager's frame) holding `w`, and its
  // top-left corner in root coordinates.
  std::pair<xcb_window_t, Point> frame_of(xcb_window_t w) const {
    for (;;) {
      auto tree = x11::reply(xcb_query_tree_reply(c(), xcb_query_tree(c(), w), nullptr));
      if (!tree) throw std::runtime_error("cannot find the frame");
      if (tree->parent == root()) return {w, origin(w)};
      w = tree->parent;
    }
  }

  void move(Point p) {
    xcb_test_fake_input(c(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), static_cast<std::int16_t>(p.x),
                        static_cast<std::int16_t>(p.y), 0);
    sync();
  }
  void press(std::uint8_t button) { fake(XCB_BUTTON_PRESS, button); }
  void release(std::uint8_t button) { fake(XCB_BUTTON_RELEASE, button); }
  void click(std::uint8_t button) {
    press(button);
    release(button);
  }
  void key_down(xcb_keysym_t sym) { fake(XCB_KEY_PRESS, keycode(sym)); }
  void key_up(xcb_keysym_t sym) { fake(XCB_KEY_RELEASE, keycode(sym)); }

  // The next event for this client's windows, if one is queued.
  x11::Reply<xcb_generic_event_t> poll_event() const { return x11::reply(xcb_poll_for_event(c())); }

  // A round trip: every request sent before it has been handled by the server.
  void sync() const { std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }

  // A keycode of the server's range that carries no keysym.
  xcb_keycode_t unused_keycode() const {
    const xcb_setup_t* setup = xcb_get_setup(c());
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto map = x11::reply(xcb_get_keyboard_mapping_reply(
        c(), xcb_get_keyboard_mapping(c(), setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (!map) throw std::runtime_error("cannot read the keyboard mapping");
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int i = count - 1; i >= 0; --i) {
      bool empty = true;
      for (int j = 0; j < map->keysyms_per_keycode; ++j) empty = empty && syms[i * map->keysyms_per_keycode + j] == 0;
      if (empty) return static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    throw std::runtime_error("no free keycode");
  }

  // Gives `code` the one keysym `sym` (XCB_NO_SYMBOL empties it).
  void set_keysym(xcb_keycode_t code, xcb_keysym_t sym) {
    xcb_change_keyboard_mapping(c(), 1, code, 1, &sym);
    sync();
    syms_.reset();
  }

  xcb_keycode_t keycode(xcb_keysym_t sym) {
    if (!syms_) syms_.reset(xcb_key_symbols_alloc(c()));
    auto codes = x11::reply(xcb_key_symbols_get_keycode(syms_.get(), sym));
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) throw std::runtime_error("no keycode for a keysym");
    return codes.get()[0];
  }

 private:
  void fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(c(), type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
  }

  void wait_until_managed(xcb_window_t w) {
    const xcb_atom_t wm_state = connection_.atom("WM_STATE");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = x11::reply(xcb_get_property_reply(
          c(), xcb_get_property(c(), 0, w, wm_state, XCB_ATOM_ANY, 0, 2), nullptr));
      auto attrs = x11::reply(xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), w), nullptr));
      if (state && state->type != XCB_ATOM_NONE && attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the window manager finish placing it
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the window manager did not take the test window");
  }

  const std::unique_ptr<x11::Connection> own_connection_ = test_support::open_x_connection();
  x11::Connection& connection_ = *own_connection_;
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms_{nullptr, &xcb_key_symbols_free};
};

}  // namespace test_x
