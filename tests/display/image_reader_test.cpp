// Images read back from the X server through shared memory, and over the
// connection as a display on another machine has them read: both give every
// pixel exactly, for reads of any size in any order (the kept segment grown
// and reused), and a refused read leaves the reader working.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/x11/connection.h"
#include "support/x_connection.h"

namespace {

namespace x11 = zembro_lib::platform::x11;
using Transfer = x11::ImageReader::Transfer;

constexpr std::uint16_t kWidth = 641, kHeight = 401;  // odd, so no row is a round number of bytes

// Every pixel differs from its neighbours in each channel's low bits.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
  return ((x * 3 + y) & 0xff) << 16 | ((y * 5 + x / 3) & 0xff) << 8 | ((x * 7 + y * 13) & 0xff);
}

// A pixmap of the screen's depth painted with the pattern; freed with the object.
class PatternPixmap {
 public:
  explicit PatternPixmap(const x11::Connection& c) : c_(c), id_(xcb_generate_id(c.get())) {
    xcb_create_pixmap(c.get(), c.screen()->root_depth, id_, c.root(), kWidth, kHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c.get());
    xcb_create_gc(c.get(), gc, id_, 0, nullptr);
    constexpr std::uint16_t band = 64;  // rows a request, well under the request size limit
    for (std::uint16_t top = 0; top < kHeight; top += band) {
      const auto rows = static_cast<std::uint16_t>(std::min<int>(band, kHeight - top));
      std::vector<std::uint32_t> pixels;
      for (std::uint32_t y = top; y < std::uint32_t(top + rows); ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) pixels.push_back(pattern(x, y));
      xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, id_, gc, kWidth, rows, 0, static_cast<std::int16_t>(top), 0,
                    c.screen()->root_depth, static_cast<std::uint32_t>(pixels.size() * 4),
                    reinterpret_cast<const std::uint8_t*>(pixels.data()));
    }
    xcb_free_gc(c.get(), gc);
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));  // all painted
  }
  ~PatternPixmap() {
    xcb_free_pixmap(c_.get(), id_);
    xcb_flush(c_.get());
  }
  xcb_pixmap_t id() const { return id_; }

 private:
  const x11::Connection& c_;
  xcb_pixmap_t id_;
};

struct Area {
  std::int16_t x, y;
  std::uint16_t width, height;
};

// Empty when the image holds the pattern of `area` exactly, else where it first differs.
std::string mismatch(const zembro_lib::platform::RgbaFrame& image, const Area& area) {
  if (image.width != area.width || image.height != area.height)
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
  for (std::uint32_t y = 0; y < area.height; ++y)
    for (std::uint32_t x = 0; x < area.width; ++x) {
      const std::uint32_t want = pattern(x + area.x, y + area.y);
      const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * area.width + x) * 4;
      if (p[0] != (want >> 16 & 0xff) || p[1] != (want >> 8 & 0xff) || p[2] != (want & 0xff) || p[3] != 255)
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  return {};
}

TEST(ImageReader, SharedMemoryAndPlainReadsGiveEveryPixelExactly) {
  const auto c = test_support::open_x_connection();
  ASSERT_EQ(c->screen()->root_depth, 24);
  const PatternPixmap pixmap(*c);
  // Small first, then larger (the segment grows), then smaller again (it is reused).
  const std::vector<Area> reads = {{17, 9, 301, 203}, {0, 0, kWidth, kHeight}, {1, 1, 1, 1},
                                   {kWidth - 40, kHeight - 3, 40, 3}, {0, 0, kWidth, kHeight}};
  for (const Transfer transfer : {Transfer::shared_memory_where_possible, Transfer::plain}) {
    const bool shm = transfer == Transfer::shared_memory_where_possible;
    SCOPED_TRACE(shm ? "shared memory" : "plain");
    x11::ImageReader reader(*c, transfer);
    for (const Area& area : reads) {
      SCOPED_TRACE(std::to_string(area.x) + "," + std::to_string(area.y) + " " + std::to_string(area.width) + "x" +
                   std::to_string(area.height));
      const auto image = reader.read(pixmap.id(), area.x, area.y, area.width, area.height);
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(mismatch(image.value(), area), "");
      EXPECT_EQ(reader.shared_memory(), shm);  // this server takes the segment
    }
    const auto outside = reader.read(pixmap.id(), 600, 0, 100, 10);
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().find("refused"), std::string::npos) << outside.error();
    const auto again = reader.read(pixmap.id(), 0, 0, kWidth, kHeight);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(mismatch(again.value(), {0, 0, kWidth, kHeight}), "");
    EXPECT_EQ(reader.shared_memory(), shm);
  }
}

}  // namespace
