/*
 * Checks the target lookups against monitor and window lists installed through FakeTargets. The
 * lookups cover finding the monitor under a point, finding a window or monitor by its number, and
 * turning a screen point into percentages of a window, optionally inside crop insets. Resetting a
 * list's optional to empty shows how each lookup answers when no list is available.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "support/fake_targets.h"
#include "platform/target_lookup.h"

namespace {

namespace w = zembro_lib::platform::target_lookup;
using zembro_lib::platform::CaptureMonitor;

// Both edges of a monitor count as inside. A spans x 0..1440 and y 0..900 inclusive, so (1440,
// 500) lies on the shared edge and goes to A, which is listed first. (1440, 901) is below A and
// falls to B, and B's far corner (3360, 1080) is still inside.
TEST(MonitorByCoordinates, SharedEdgesBelongToTheFirstDisplay) {
  targets_test::FakeTargets fakes;
  fakes.library.monitor_list = std::vector<CaptureMonitor>{{1, "A", 0, 0, 1440, 900, 2.0f, true},
                                                           {2, "B", 1440, 0, 1920, 1080, 1.0f, false}};
  const struct {
    std::int32_t x, y;
    std::optional<std::uint32_t> display;
  } cases[] = {
      {1440, 500, 1}, {1441, 500, 2}, {1440, 901, 2}, {0, 0, 1},       {1440, 900, 1},
      {3360, 1080, 2}, {3361, 10, std::nullopt},      {-1, 10, std::nullopt}, {100, 1081, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = w::get_monitor_by_coordinates(c.x, c.y);
    EXPECT_EQ(m ? std::optional(m->id) : std::nullopt, c.display) << c.x << "," << c.y;
  }
  // With no monitor list at all, the lookup finds nothing.
  fakes.library.monitor_list.reset();
  EXPECT_FALSE(w::get_monitor_by_coordinates(10, 10));
}

// The lookup by number reaches window 5 even though the listings leave it out, and monitors are
// found by their id the same way. Unknown numbers yield nothing.
TEST(TargetLookups, FindByNumberOverTheWholeUnfilteredList) {
  targets_test::FakeTargets fakes;
  fakes.add_window(5, "Quorvel", "own", 40, 40, 20);  // filtered from the lists, found here
  fakes.library.monitor_list->push_back({3, "A", 0, 0, 100, 100, 1.0f, true});
  ASSERT_TRUE(w::get_window_by_target_id(5));
  EXPECT_EQ(w::get_window_by_target_id(5)->title, "own");
  EXPECT_FALSE(w::get_window_by_target_id(6));
  EXPECT_EQ(w::get_monitor_by_target_id(3)->name, "A");
  EXPECT_FALSE(w::get_monitor_by_target_id(4));
}

// Each percentage is (point − origin) × 100 / size, so for window 1 (500 − 100) × 100 / 800 = 50.
// Points outside the window are not clamped, so x = 90 gives −1.25.
TEST(WindowCoords, PercentWithAndWithoutInsets) {
  targets_test::FakeTargets fakes;
  auto& plain = fakes.add_window(1, "A", "plain");
  plain.x = 100, plain.y = 50, plain.width = 800, plain.height = 600;
  auto& cut = fakes.add_window(2, "B", "cut");
  cut.x = 0, cut.y = 0, cut.width = 400, cut.height = 600;
  // Insets are divided by this scale factor and read as top, right, bottom, left. So {100, 20, 40,
  // 20} becomes 50, 10, 20 and 10 points, which leaves 380 × 530. The point (110, 75) then sits at
  // (100, 25) inside the cut.
  cut.current_monitor.scale_factor = 2.0f;

  const struct {
    std::uint32_t window;
    std::int32_t x, y;
    std::optional<w::CropInsets> insets;
    double px, py;
  } cases[] = {
      {1, 500, 350, std::nullopt, 50.0, 50.0},
      {1, 90, 50, std::nullopt, -1.25, 0.0},
      {1, 900, 650, std::nullopt, 100.0, 100.0},
      {1, 101, 51, std::nullopt, 0.125, 1.0 / 6},
      {2, 110, 75, w::CropInsets{100, 20, 40, 20}, 100.0 * 100 / 380, 25.0 * 100 / 530},  // 26.315.., 4.716..
      {2, 0, 0, w::CropInsets{0, 0, 0, 0}, 0.0, 0.0},
      {2, 5, 600, w::CropInsets{0, 0, 0, 10}, 0.0, 100.0},
  };
  for (const auto& c : cases) {
    w::SharedWindowNumber target;
    target.value = c.window;
    const auto r = w::get_window_coords(target, c.x, c.y, c.insets);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r.value().first, c.px) << c.window << " " << c.x;
    EXPECT_DOUBLE_EQ(r.value().second, c.py) << c.window << " " << c.y;
  }
}

TEST(WindowCoords, UnknownWindowAndDegenerateSizes) {
  targets_test::FakeTargets fakes;
  auto& flat = fakes.add_window(1, "A", "flat");
  flat.width = 0;
  flat.height = 10;

  // A window number that was never set, and a missing window list, give the same not-found error
  // as the unknown number 99.
  w::SharedWindowNumber unknown;
  unknown.value = 99;
  auto r = w::get_window_coords(unknown, 1, 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Window not found");

  w::SharedWindowNumber empty;
  EXPECT_EQ(w::get_window_coords(empty, 1, 1, std::nullopt).error(), "Window not found");

  w::SharedWindowNumber target;
  target.value = 1;
  r = w::get_window_coords(target, 5, 20, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isinf(r.value().first));  // returned unchanged for the step writer
  // A cut as high as the window leaves nothing to divide by.
  r = w::get_window_coords(target, 5, 6, w::CropInsets{5, 0, 5, 0});
  EXPECT_TRUE(std::isinf(r.value().second));
  // At y = 5 the offset below the top inset is zero as well, so 0 / 0 gives NaN.
  r = w::get_window_coords(target, 5, 5, w::CropInsets{5, 0, 5, 0});
  EXPECT_TRUE(std::isnan(r.value().second));
  fakes.library.window_list.reset();
  EXPECT_EQ(w::get_window_coords(target, 1, 1, std::nullopt).error(), "Window not found");
}

TEST(WindowCoords, ArithmeticWrapsAsSigned32Bit) {
  targets_test::FakeTargets fakes;
  auto& far = fakes.add_window(1, "A", "far");
  far.x = 0, far.y = 0, far.width = 100, far.height = 100;
  w::SharedWindowNumber target;
  target.value = 1;
  // 30000000 * 100 overflows 32 bits: -1294967296 / 100.
  const auto r = w::get_window_coords(target, 30000000, 0, std::nullopt);
  // The offset is multiplied by 100 in 32-bit arithmetic before the division by the width, so the
  // wrapped product is what gets divided.
  EXPECT_DOUBLE_EQ(r.value().first, -12949672.96);
}

}  // namespace
