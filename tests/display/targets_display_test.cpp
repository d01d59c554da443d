// Capture targets against a real X server and window manager.

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/capture_library.h"
#include "capture/focus_window.h"
#include "capture/get_active_window_data.h"
#include "capture/list_targets.h"
#include "support/targets_support.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace {

namespace lt = zembro_lib::services::list_targets;
namespace aw = zembro_lib::services::get_active_window_data;
using targets_test::TestWindow;
using targets_test::WindowSpec;

// Colours are packed as 0xRRGGBB; opaque() turns them into the four channel values that rgba_at()
// reads back, so a pixel check compares two arrays of ints.
constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff;

// Reads the four bytes at (x, y) in the order R, G, B, A and widens them to int, so the result
// compares directly with opaque().
std::array<int, 4> rgba_at(const zembro_lib::platform::RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = targets_test::pixel(f, x, y);
  return {p[0], p[1], p[2], p[3]};
}
// Example: red 0xff0000 gives 0xff0000 >> 16 = 255, (>> 8) & 0xff = 0 and & 0xff = 0, with alpha
// fixed at 255, so {255, 0, 0, 255}.
std::array<int, 4> opaque(std::uint32_t rgb) { return {int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff), 255}; }

// Linear search of a JSON array for the entry whose "id" equals the X window id. The pointer
// points into `list` and is only valid while it lives. It is nullptr when no entry matches, so
// EXPECT_FALSE on the result reads as "not listed".
const nlohmann::json* find_by_id(const nlohmann::json& list, xcb_window_t id) {
  for (const auto& item : list)
    if (item["id"] == id) return &item;
  return nullptr;
}

// One connection for every test of the process, so window ids are never
// reused between tests.
class TargetsDisplay : public testing::Test {
 protected:
  // The function-local static is opened on the first call and kept for the whole process. Nothing
  // here closes it, so windows made by later tests share its id space.
  static targets_test::x11::Connection& connection() {
    static const auto shared = test_support::open_x_connection();
    return *shared;
  }
  // Bound when each fixture is built, so every TestWindow in these tests is created on the shared
  // connection.
  targets_test::x11::Connection& c = connection();
};

// Of the four windows only alpha is expected in the listing: the others are too small, carry this
// process's own pid, or are content protected.
TEST_F(TargetsDisplay, ListsRecordableWindowsWithGeometryAndLosslessPreview) {
  TestWindow alpha(c, {.title = "Alpha \xc3\xa9", .wm_class = "QvAlpha", .x = 100, .y = 120, .width = 640,
                       .height = 480, .colour = red});
  TestWindow small(c, {.title = "Small", .x = 900, .y = 100, .width = 200, .height = 200});
  TestWindow own(c, {.title = "Own", .pid = static_cast<std::uint32_t>(::getpid()), .x = 900, .y = 400});
  TestWindow hidden(c, {.title = "Protected", .x = 1000, .y = 500, .content_protected = true});
  // All four must be managed first, so that a missing entry below comes from the listing's filter
  // and not from a window that has not yet appeared.
  ASSERT_TRUE(alpha.managed() && small.managed() && own.managed() && hidden.managed());

  const auto screens = nlohmann::json::parse(lt::list_screens(std::nullopt));
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0]["width"], 1920);
  EXPECT_EQ(screens[0]["height"], 1080);
  EXPECT_EQ(screens[0]["is_primary"], true);
  EXPECT_EQ(screens[0]["name"], "Monitor #0");

  // Only the windows that are left out and alpha's entry are checked. Other windows on the display
  // may also be listed.
  const auto list = nlohmann::json::parse(lt::list_windows(true));
  EXPECT_FALSE(find_by_id(list, small.id()));
  EXPECT_FALSE(find_by_id(list, own.id()));
  EXPECT_FALSE(find_by_id(list, hidden.id()));
  const auto* entry = find_by_id(list, alpha.id());
  ASSERT_TRUE(entry) << list.dump();
  // Position is compared with where the window really is, not with the requested 100,120, because
  // the window manager places it. The size is compared exactly.
  const auto rect = alpha.rect();
  EXPECT_EQ((*entry)["x"], rect.x);
  EXPECT_EQ((*entry)["y"], rect.y);
  EXPECT_EQ((*entry)["width"], 640);
  EXPECT_EQ((*entry)["height"], 480);
  EXPECT_EQ((*entry)["title"], "Alpha \xc3\xa9");
  EXPECT_EQ((*entry)["app_name"], "QvAlpha");
  // A window given no explicit pid is expected to report the parent process's id.
  EXPECT_EQ((*entry)["process_id"], ::getppid());
  // current_monitor is the screen's numeric id written as a decimal string.
  EXPECT_EQ((*entry)["current_monitor"], std::to_string(screens[0]["id"].get<std::uint32_t>()));

  auto preview = targets_test::decode_preview((*entry)["preview"].get<std::string>());
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->lossless);
  // Preview scale: 400 / 640 = 0.625, so the height is 480 × 0.625 = 300.
  EXPECT_EQ(preview->frame.width, 400u);
  EXPECT_EQ(preview->frame.height, 300u);
  EXPECT_EQ(rgba_at(preview->frame, 200, 150), opaque(red));
  EXPECT_EQ(rgba_at(preview->frame, 2, 2), opaque(red));  // the client area only, no frame
}

// Below spans 100..740 × 100..580 and above spans 50..850 × 50..650, so below is fully covered. A
// capture that read the screen would show blue, not below's red and green.
TEST_F(TargetsDisplay, ObscuredWindowPreviewShowsItsOwnContent) {
  TestWindow below(c, {.title = "Below", .x = 100, .y = 100, .width = 640, .height = 480, .colour = red});
  below.add_patch(0, 0, 100, 100, green);
  TestWindow above(c, {.title = "Above", .x = 50, .y = 50, .width = 800, .height = 600, .colour = blue});
  above.activate();
  ASSERT_TRUE(targets_test::wait_until([&] { return above.is_active(); }));
  // A lower stacking index means nearer the front. Asserting this before the capture makes a pass
  // prove that the window really was obscured.
  ASSERT_LT(targets_test::stacking_index(c, above.id()), targets_test::stacking_index(c, below.id()));

  const auto captured = zembro_lib::platform::capture_library().capture_window(below.id());
  ASSERT_TRUE(captured) << captured.error();
  const auto& image = captured.value();
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 480u);
  // (50, 50) lies in the 100 × 100 green patch, (320, 240) is the centre, and (639, 479) is the
  // last pixel.
  EXPECT_EQ(rgba_at(image, 50, 50), opaque(green));
  EXPECT_EQ(rgba_at(image, 320, 240), opaque(red));
  EXPECT_EQ(rgba_at(image, 639, 479), opaque(red));

  const auto list = nlohmann::json::parse(lt::list_windows(true));
  const auto* entry = find_by_id(list, below.id());
  ASSERT_TRUE(entry);
  auto preview = targets_test::decode_preview((*entry)["preview"].get<std::string>());
  ASSERT_TRUE(preview);
  EXPECT_EQ(rgba_at(preview->frame, 200, 150), opaque(red));
  // At the preview's 0.625 scale the patch covers about 62 pixels, so (20, 20) is still green and
  // (200, 150), the centre, is red.
  EXPECT_EQ(rgba_at(preview->frame, 20, 20), opaque(green));
}

// The protected green panel is activated so that it sits above the red window. The screen image
// must show the red window where the panel is.
TEST_F(TargetsDisplay, DisplayImageLeavesOutContentProtectedWindows) {
  TestWindow normal(c, {.title = "Normal", .x = 200, .y = 200, .width = 600, .height = 400, .colour = red});
  TestWindow panel(c, {.title = "Panel", .x = 300, .y = 250, .width = 320, .height = 200, .colour = green,
                       .content_protected = true});
  panel.activate();
  ASSERT_TRUE(targets_test::wait_until([&] { return panel.is_active(); }));

  const auto monitors = zembro_lib::platform::capture_library().monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const auto captured = zembro_lib::platform::capture_library().capture_monitor(monitors->front().id);
  ASSERT_TRUE(captured) << captured.error();
  const auto& image = captured.value();
  ASSERT_EQ(image.width, 1920u);
  ASSERT_EQ(image.height, 1080u);
  const auto n = normal.rect(), p = panel.rect();
  // p + 100 lies inside both the 320 × 200 panel and the red window under it, so red there means
  // the panel was left out.
  EXPECT_EQ(rgba_at(image, std::uint32_t(p.x + 100), std::uint32_t(p.y + 100)), opaque(red));
  EXPECT_EQ(rgba_at(image, std::uint32_t(n.x + 10), std::uint32_t(n.y + 10)), opaque(red));
  // Walks the RGBA bytes four at a time. Exactly zero pure-green pixels means no part of the panel
  // reached the image.
  std::size_t green_pixels = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    if (image.pixels[i] == 0 && image.pixels[i + 1] == 255 && image.pixels[i + 2] == 0)
      ++green_pixels;
  EXPECT_EQ(green_pixels, 0u);

  const auto screens = nlohmann::json::parse(lt::list_screens(false));
  auto preview = targets_test::decode_preview(screens[0]["preview"].get<std::string>());
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->lossless);
  EXPECT_EQ(preview->frame.width, 400u);
  // 1920 × 1080 keeps its aspect ratio at a width of 400: 1080 × 400 / 1920 = 225.
  EXPECT_EQ(preview->frame.height, 225u);
}

TEST_F(TargetsDisplay, FrontmostWindowIsTheActivatedOne) {
  TestWindow first(c, {.title = "First", .wm_class = "QvFirst", .x = 100, .y = 100, .width = 500, .height = 400});
  TestWindow second(c, {.title = "Second", .wm_class = "QvSecond", .pid = 1, .x = 400, .y = 300});
  // Each window is activated in turn and checked as the frontmost one. The record's geometry is
  // held as doubles.
  for (const TestWindow* w : {&first, &second}) {
    w->activate();
    ASSERT_TRUE(targets_test::wait_until([&] { return w->is_active(); }));
    auto record = aw::get_active_window_data();
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(aw::window_number(record.value()), w->id());
    const auto rect = w->rect();
    EXPECT_EQ(record.value()["x"], double(rect.x));
    EXPECT_EQ(record.value()["y"], double(rect.y));
    EXPECT_EQ(record.value()["width"], double(rect.width));
    EXPECT_EQ(record.value()["height"], double(rect.height));
  }
  // Second was given pid 1, and that is reported as its process_id unchanged.
  auto record = aw::get_active_window_data().value();
  EXPECT_EQ(record["title"], "Second");
  EXPECT_EQ(record["app_name"], "QvSecond");
  EXPECT_EQ(record["process_id"], 1);

  first.activate();
  ASSERT_TRUE(targets_test::wait_until([&] { return first.is_active(); }));
  record = aw::get_active_window_data().value();
  EXPECT_EQ(record["title"], "First");
  EXPECT_EQ(record["process_id"], ::getppid());
  // process_name is expected to be the full path that the process's /proc exe link resolves to.
  EXPECT_EQ(record["process_name"], std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/exe").string());
  // find(...) == 0 checks a prefix. The command's JSON begins with app_name and then height, which
  // is written as a floating-point number.
  EXPECT_EQ(aw::get_active_window_data_command().find("{\"app_name\":\"QvFirst\",\"height\":400.0,"), 0u);
}

// A frontmost window only 40 wide yields the fixed error text instead of a JSON record.
TEST_F(TargetsDisplay, FrontmostApplicationWithOnlyANarrowWindowIsAnError) {
  TestWindow narrow(c, {.title = "Narrow", .pid = 2, .width = 40, .height = 300});
  narrow.activate();
  ASSERT_TRUE(targets_test::wait_until([&] { return narrow.is_active(); }));
  EXPECT_EQ(aw::get_active_window_data_command(), "Error getting active window");
}

// Appends a newline after every line, the last one too; an empty vector gives "". It is used to
// print captured logs when a test fails.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(TargetsDisplay, FocusWindowRaisesOneOfTwoOverlappingWindows) {
  targets_test::TempDir tmp;
  // TMPDIR points at a fresh folder, so the entries() check at the end shows the focus call left
  // no temporary files.
  targets_test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  targets_test::LogCapture log;
  // One application, two windows; the one asked for is neither the first of
  // the application's windows nor in front, so only title and bounds find it.
  TestWindow one(c, {.title = "Doc One", .x = 100, .y = 100, .width = 700, .height = 500, .colour = red});
  TestWindow two(c, {.title = "Doc Two", .x = 150, .y = 150, .width = 700, .height = 500, .colour = blue});
  one.activate();
  ASSERT_TRUE(targets_test::wait_until([&] { return one.is_active(); }));
  // One is in front of two before the call, so raising two is an actual change of order.
  ASSERT_LT(targets_test::stacking_index(c, one.id()), targets_test::stacking_index(c, two.id()));

  zembro_lib::services::focus_window::bring_window_to_focus(two.id());
  EXPECT_TRUE(targets_test::wait_until([&] { return two.is_active(); })) << joined(log.lines());
  EXPECT_LT(targets_test::stacking_index(c, two.id()), targets_test::stacking_index(c, one.id()));
  // Exactly one success line and one finishing line mean the script ran once for this window id.
  EXPECT_EQ(log.count_starting_with("Successfully executed AppleScript"), 1u) << joined(log.lines());
  EXPECT_EQ(log.count_starting_with("Finished attempt to bring window " + std::to_string(two.id()) + " to focus"), 1u);
  EXPECT_EQ(tmp.entries(), 0u);
}

// A 200 × 200 window is not in the listing, as the first test shows. The call logs "not found" and
// returns before the finishing line.
TEST_F(TargetsDisplay, FocusWindowOnAnUnlistedNumberRunsNoScript) {
  targets_test::TempDir tmp;
  targets_test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  targets_test::LogCapture log;
  TestWindow small(c, {.title = "Small", .width = 200, .height = 200});
  zembro_lib::services::focus_window::bring_window_to_focus(small.id());
  EXPECT_EQ(log.count_starting_with("Window with id " + std::to_string(small.id()) + " not found"), 1u);
  EXPECT_EQ(log.count_starting_with("Finished attempt"), 0u);
}

}  // namespace
