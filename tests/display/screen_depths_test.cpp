// Screen and window images on X screens of other colour depths than 24 bits
// (16-bit VNC and remote sessions, 30-bit colour), each on an X server of its
// own: the picker's previews and the screenshot path read them as RGBA.

#include <array>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/own_x_server.h"
#include "platform/capture_library.h"
#include "support/targets_support.h"
#include "support/x_connection.h"
#include "support/x_windows.h"

namespace {

using targets_test::TestWindow;

constexpr const char* kDepthRun = "QUORVEL_TEST_SCREEN_DEPTH";

// The tests below run in a process of their own on each server, started
// from here; on their own they skip.
TEST(ScreenDepths, ImagesOfScreensAndWindowsAtSixteenAndThirtyBits) {
  for (const char* screen : {"1920x1080x16", "1920x1080x30"}) {
    SCOPED_TRACE(screen);
    test_x::OwnXServer server({.screen = screen});
    ASSERT_TRUE(server.ready()) << "no X server\n" << server.log();
    const auto [passed, output] = server.run_tests("OtherDepth.*", std::string(kDepthRun) + "=1");
    EXPECT_TRUE(passed) << output << "\nX server and window manager:\n" << server.log();
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << output;
  }
}

class OtherDepth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kDepthRun)) GTEST_SKIP() << "runs inside ScreenDepths.ImagesOfScreensAndWindowsAtSixteenAndThirtyBits";
  }
};

// The pixel value of full red, green or blue on this screen.
std::uint32_t pixel_of(const targets_test::x11::Connection& c, int channel) {
  for (auto d = xcb_screen_allowed_depths_iterator(c.screen()); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == c.screen()->root_visual)
        return channel == 0 ? v.data->red_mask : channel == 1 ? v.data->green_mask : v.data->blue_mask;
  return 0;
}

std::array<int, 4> rgba_at(const zembro_lib::platform::RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = targets_test::pixel(f, x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(OtherDepth, ScreenAndWindowImagesHoldTheColoursShown) {
  const auto own_c = test_support::open_x_connection();
  auto& c = *own_c;
  ASSERT_NE(c.screen()->root_depth, 24);
  TestWindow red(c, {.title = "Red", .x = 100, .y = 100, .width = 300, .height = 200, .colour = pixel_of(c, 0)});
  TestWindow green(c, {.title = "Green", .x = 700, .y = 100, .width = 300, .height = 200, .colour = pixel_of(c, 1)});
  TestWindow blue(c, {.title = "Blue", .x = 1300, .y = 100, .width = 300, .height = 200, .colour = pixel_of(c, 2)});
  ASSERT_TRUE(red.managed() && green.managed() && blue.managed());

  auto& library = zembro_lib::platform::capture_library();
  const auto monitors = library.monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const auto screen = library.capture_monitor(monitors->front().id);
  ASSERT_TRUE(screen) << screen.error();
  ASSERT_EQ(screen.value().width, 1920u);
  const std::array<std::array<int, 4>, 3> colours = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}};
  const TestWindow* windows[] = {&red, &green, &blue};
  for (int i = 0; i < 3; ++i) {
    const auto r = windows[i]->rect();
    EXPECT_EQ(rgba_at(screen.value(), std::uint32_t(r.x + 150), std::uint32_t(r.y + 100)), colours[i]) << i;
    const auto image = library.capture_window(windows[i]->id());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(rgba_at(image.value(), 150, 100), colours[i]) << i;
  }
}

}  // namespace
