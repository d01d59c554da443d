/*
 * Checks two capture-library helpers: which display a window rectangle belongs to, and how doubles
 * are clamped into 32-bit integers.
 */
#include <limits>

#include <gtest/gtest.h>

#include "platform/capture_library.h"

namespace {

using zembro_lib::platform::CaptureMonitor;
using zembro_lib::platform::current_monitor_of;

TEST(CurrentMonitor, FirstThatHoldsTheCentreOrOverlapsElseTheMainOne) {
  // Display A spans x 0 to 1440 and B starts at 1440; only B has true in its last field, and it is
  // the answer when the window is on no display.
  const std::vector<CaptureMonitor> monitors{{1, "A", 0, 0, 1440, 900, 1.0f, false},
                                             {2, "B", 1440, 0, 1920, 1080, 1.0f, true}};
  const struct {
    std::int32_t x, y;
    std::uint32_t w, h;
    std::uint32_t expected;
  } cases[] = {
      {100, 100, 800, 600, 1},    // inside A
      {1300, 100, 800, 600, 1},   // centre on B, but A comes first and is overlapped
      {2000, 100, 800, 600, 2},   // only on B
      {1440, 100, 800, 600, 2},   // touches A's edge only
      {-900, -700, 800, 600, 2},  // on no display: the main one
  };
  // For x=1440 and w=800, the window spans 1440 to 2240 and only touches A's right edge, so its
  // centre at 1840 on B decides.
  for (const auto& c : cases) EXPECT_EQ(current_monitor_of(c.x, c.y, c.w, c.h, monitors)->id, c.expected) << c.x;
  // An empty display list gives no monitor at all.
  EXPECT_FALSE(current_monitor_of(0, 0, 10, 10, {}));
}

TEST(Saturation, ClampsToTheTargetTypes) {
  using zembro_lib::platform::saturate_i32;
  using zembro_lib::platform::saturate_u32;
  EXPECT_EQ(saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturate_i32(1e12), std::numeric_limits<std::int32_t>::max());
  // Fractions are cut toward zero, so -12.7 gives -12, not -13.
  EXPECT_EQ(saturate_i32(-12.7), -12);
  EXPECT_EQ(saturate_u32(-5), 0u);
  EXPECT_EQ(saturate_u32(1e12), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturate_u32(std::numeric_limits<double>::quiet_NaN()), 0u);
}

}  // namespace
