// The cut of iPhone Mirroring images: shadow pixels made transparent, then
// the box of what is still visible.

#include <gtest/gtest.h>

#include "capture/screenshot/ios_mirroring.h"

namespace {

namespace ss = zembro_lib::services::screenshot;
using zembro_lib::platform::RgbaFrame;

RgbaFrame filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  RgbaFrame f{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) f.pixels.insert(f.pixels.end(), rgba.begin(), rgba.end());
  return f;
}

TEST(IosMirroringCrop, ShadowPassChangesOnlyDarkTranslucentPixels) {
  struct Case {
    std::array<std::uint8_t, 4> pixel;
    std::uint8_t alpha_after;
  } cases[] = {
      {{10, 10, 10, 128}, 0},      // luminance 10
      {{120, 120, 120, 128}, 128}, // luminance 120
      {{0, 0, 0, 255}, 255},       // opaque
      {{0, 0, 0, 1}, 0},
      {{100, 100, 100, 200}, 200}, // luminance exactly 100 is not below it
      {{99, 100, 100, 200}, 0},
  };
  for (const auto& c : cases) {
    // Beside an opaque pixel, so the cut keeps the pixel under test.
    RgbaFrame f = filled(2, 1, {255, 255, 255, 255});
    std::copy(c.pixel.begin(), c.pixel.end(), f.pixels.begin());
    const auto cut = ss::cut_ios_mirroring_screenshot(f);
    ASSERT_TRUE(cut);
    const auto& out = cut.value().frame;
    if (c.alpha_after == 0) {
      EXPECT_EQ(out.width, 1u) << int(c.pixel[0]);  // cut away
      continue;
    }
    ASSERT_EQ(out.width, 2u);
    EXPECT_EQ(out.pixels[3], c.alpha_after) << int(c.pixel[0]);
    EXPECT_EQ(out.pixels[0], c.pixel[0]);
  }
}

TEST(IosMirroringCrop, CropsToTheVisibleBoxAndReportsTheMargins) {
  RgbaFrame lone = filled(10, 8, {0, 0, 0, 0});
  std::copy_n(std::array<std::uint8_t, 4>{1, 2, 3, 255}.begin(), 4, lone.pixels.begin() + (5 * 10 + 3) * 4);
  const auto one = ss::cut_ios_mirroring_screenshot(lone);
  ASSERT_TRUE(one);
  EXPECT_EQ(one.value().frame.width, 1u);
  EXPECT_EQ(one.value().frame.height, 1u);
  EXPECT_EQ(one.value().frame.pixels, (std::vector<std::uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(one.value().top, 5u);
  EXPECT_EQ(one.value().left, 3u);
  EXPECT_EQ(one.value().right, 6u);
  EXPECT_EQ(one.value().bottom, 2u);

  // Translucent shadow inside the box stays in the image with alpha 0.
  RgbaFrame framed = filled(6, 4, {0, 0, 0, 0});
  auto at = [&](std::uint32_t x, std::uint32_t y) { return framed.pixels.begin() + (y * 6 + x) * 4; };
  std::copy_n(std::array<std::uint8_t, 4>{9, 9, 9, 255}.begin(), 4, at(1, 1));
  std::copy_n(std::array<std::uint8_t, 4>{5, 5, 5, 77}.begin(), 4, at(2, 1));
  std::copy_n(std::array<std::uint8_t, 4>{9, 9, 9, 255}.begin(), 4, at(3, 2));
  const auto boxed = ss::cut_ios_mirroring_screenshot(framed);
  ASSERT_TRUE(boxed);
  const auto& b = boxed.value();
  EXPECT_EQ(b.frame.width, 3u);
  EXPECT_EQ(b.frame.height, 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.frame.pixels.begin() + 4, b.frame.pixels.begin() + 8),
            (std::vector<std::uint8_t>{5, 5, 5, 0}));
  EXPECT_EQ(b.top, 1u);
  EXPECT_EQ(b.left, 1u);
  EXPECT_EQ(b.right, 2u);
  EXPECT_EQ(b.bottom, 1u);

  const RgbaFrame opaque = filled(640, 480, {200, 10, 10, 255});
  const auto all = ss::cut_ios_mirroring_screenshot(opaque);
  ASSERT_TRUE(all);
  EXPECT_EQ(all.value().frame.pixels, opaque.pixels);
  EXPECT_EQ(all.value().top + all.value().left + all.value().right + all.value().bottom, 0u);
}

TEST(IosMirroringCrop, NothingVisibleFails) {
  for (const RgbaFrame& f : {filled(4, 4, {0, 0, 0, 0}), filled(4, 4, {20, 20, 20, 128}), RgbaFrame{0, 5, {}}}) {
    const auto cut = ss::cut_ios_mirroring_screenshot(f);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "No non-transparent pixels found.");
  }
}

}  // namespace
