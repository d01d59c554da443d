// Lossless WebP at each use's effort: the decoded pixels are the source's,
// bit for bit, also the colour under fully transparent pixels, whatever the
// content; a setting libwebp refuses gives the encoding error text.

#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "capture/list_targets.h"
#include "capture/webp_effort.h"

namespace {

namespace lt = zembro_lib::services::list_targets;
namespace we = zembro_lib::services::webp_effort;
using zembro_lib::platform::RgbaFrame;

// Few colours in flat areas (a palette for libwebp), noise everywhere (a
// photo), and text-like strokes; each with some transparent pixels that
// still carry a colour.
RgbaFrame content(const std::string& kind) {
  RgbaFrame f;
  f.width = 320, f.height = 200;
  f.pixels.resize(std::size_t(f.width) * f.height * 4);
  std::mt19937 random(11);
  for (std::uint32_t y = 0; y < f.height; ++y)
    for (std::uint32_t x = 0; x < f.width; ++x) {
      std::uint8_t* p = f.pixels.data() + (std::size_t(y) * f.width + x) * 4;
      if (kind == "flat") {
        const bool button = x > 40 && x < 140 && y > 30 && y < 60;
        p[0] = button ? 40 : 240, p[1] = button ? 110 : 240, p[2] = button ? 200 : 236;
      } else if (kind == "photo") {
        p[0] = std::uint8_t(x + random() % 32), p[1] = std::uint8_t(y + random() % 32), p[2] = std::uint8_t(random());
      } else {
        const bool ink = (y % 14) < 9 && (x / 6) % 7 != 6 && (x * 7 + y * 3) % 5 < 2;
        p[0] = p[1] = p[2] = ink ? 20 : 250;
      }
      p[3] = x < 16 ? 0 : (x < 24 ? std::uint8_t(x * 10) : 255);  // colour kept under alpha 0
    }
  return f;
}

TEST(WebpEffort, EveryUseDecodesToTheSourcePixelsExactly) {
  for (const auto& [name, effort] : {std::pair{"preview", we::effort_for(we::ImageUse::Preview)},
                                     std::pair{"step image", we::effort_for(we::ImageUse::StepImage)},
                                     std::pair{"library default", we::library_default}})
    for (const char* kind : {"flat", "photo", "text"}) {
      SCOPED_TRACE(std::string(name) + ", " + kind);
      const RgbaFrame source = content(kind);
      auto webp = lt::encode_webp_lossless(source, effort);
      ASSERT_TRUE(webp) << webp.error();
      WebPBitstreamFeatures features;
      ASSERT_EQ(WebPGetFeatures(webp.value().data(), webp.value().size(), &features), VP8_STATUS_OK);
      EXPECT_EQ(features.format, 2);  // lossless
      int w = 0, h = 0;
      std::uint8_t* rgba = WebPDecodeRGBA(webp.value().data(), webp.value().size(), &w, &h);
      ASSERT_NE(rgba, nullptr);
      EXPECT_EQ(w, 320);
      EXPECT_EQ(h, 200);
      EXPECT_EQ(std::memcmp(rgba, source.pixels.data(), source.pixels.size()), 0);
      WebPFree(rgba);
    }
}

TEST(WebpEffort, ASettingTheLibraryRefusesIsAnEncodingError) {
  auto webp = lt::encode_webp_lossless(content("flat"), {7, 26, 0});
  ASSERT_FALSE(webp);
  EXPECT_EQ(webp.error(), "WebP encoding failed: invalid configuration");
}

}  // namespace
