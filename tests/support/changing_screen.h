/*
 * Opens its own X connection and shows an override-redirect window the size of the screen, then
 * starts a painter thread that, until stopped, fills 40 randomly coloured and placed rectangles
 * and makes a round trip, then waits 100 ms; the destructor stops and joins that thread before
 * removing the window.
 */
#pragma once
// A window over the whole screen that draws new coloured blocks ten times a
// second, so that no two images of the screen are alike; for the tests and
// benchmarks of many steps.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include <xcb/xcb.h>

#include "support/x_connection.h"

namespace test_support {

class ChangingScreen {
 public:
  ChangingScreen() : connection_(test_support::open_x_connection()) {
    zembro_lib::platform::x11::Connection& c = *connection_;
    const std::uint16_t w = c.screen()->width_in_pixels, h = c.screen()->height_in_pixels;
    window_ = xcb_generate_id(c.get());
    // The values follow the mask's bit order, back pixel then override-redirect, so 1 keeps the
    // window manager from managing the window.
    const std::uint32_t values[] = {c.screen()->white_pixel, 1};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window_, c.root(), 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      c.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    gc_ = xcb_generate_id(c.get());
    xcb_create_gc(c.get(), gc_, window_, 0, nullptr);
    xcb_map_window(c.get(), window_);
    xcb_flush(c.get());
    painter_ = std::thread([this, w, h] {
      // A fixed seed gives the same block sequence on every run.
      std::mt19937 random(11);
      while (!stop_) {
        std::vector<xcb_rectangle_t> blocks;
        for (int i = 0; i < 40; ++i) {
          const std::uint32_t colour = random() & 0xffffff;
          xcb_change_gc(connection_->get(), gc_, XCB_GC_FOREGROUND, &colour);
          // Widths run 20 to 319 and heights 10 to 129; blocks may reach past the screen's edge.
          const xcb_rectangle_t r{std::int16_t(random() % w), std::int16_t(random() % h),
                                  std::uint16_t(20 + random() % 300), std::uint16_t(10 + random() % 120)};
          xcb_poly_fill_rectangle(connection_->get(), window_, gc_, 1, &r);
        }
        // The round trip sends the round's requests and waits until the server has handled them.
        std::free(xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~ChangingScreen() {
    // The thread must be joined before the window is destroyed, since it draws to it through the
    // same connection.
    stop_ = true;
    painter_.join();
    xcb_destroy_window(connection_->get(), window_);
    xcb_flush(connection_->get());
  }

 private:
  std::unique_ptr<zembro_lib::platform::x11::Connection> connection_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread painter_;
};

}  // namespace test_support
