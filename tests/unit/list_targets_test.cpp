#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "capture/list_targets.h"
#include "support/fake_targets.h"
#include "support/targets_support.h"

namespace {

namespace lt = zembro_lib::services::list_targets;
using zembro_lib::platform::fake::solid_frame;

std::vector<std::uint32_t> listed_ids(bool with_preview = false) {
  std::vector<std::uint32_t> ids;
  for (const auto& w : lt::list_windows_os(with_preview)) ids.push_back(w.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

struct FilterCase {
  const char* name;
  std::string app;
  std::uint32_t width, height;
  bool minimized;
  std::uint32_t layer;
  bool in_own_pass;
  bool own_pid;
  bool listed;
};

class WindowFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(WindowFilter, ListsOnlyRecordableWindows) {
  const auto& c = GetParam();
  targets_test::FakeTargets fakes;
  fakes.add_window(1, "Reference", "always listed");
  auto& w = fakes.add_window(2, c.app, "candidate", c.width, c.height, c.layer,
                             c.own_pid ? std::uint32_t(::getpid()) : 4242u);
  w.is_minimized = c.minimized;
  if (!c.in_own_pass) fakes.server.entries->pop_back();
  const auto expected = c.listed ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{1};
  EXPECT_EQ(listed_ids(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFilter,
    testing::Values(FilterCase{"smallest_listed", "Editor", 301, 301, false, 0, true, false, true},
                    FilterCase{"width_300", "Editor", 300, 800, false, 0, true, false, false},
                    FilterCase{"height_300", "Editor", 800, 300, false, 0, true, false, false},
                    FilterCase{"minimised", "Editor", 800, 600, true, 0, true, false, false},
                    FilterCase{"own_app_name", "Quorvel", 800, 600, false, 0, true, false, false},
                    FilterCase{"longer_name", "Quorvel Helper", 800, 600, false, 0, true, false, true},
                    FilterCase{"other_case", "quorvel", 800, 600, false, 0, true, false, true},
                    FilterCase{"own_process", "quorvel-bin", 800, 600, false, 0, true, true, false},
                    FilterCase{"floating_layer", "Editor", 800, 600, false, 3, true, false, false},
                    FilterCase{"dock_layer", "Editor", 800, 600, false, 20, true, false, false},
                    FilterCase{"missing_own_pass_entry", "Editor", 800, 600, false, 0, false, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ListWindows, OwnPassTableDecidesAndLaterEntriesWin) {
  targets_test::FakeTargets fakes;
  fakes.add_window(1, "A", "a");
  fakes.add_window(2, "B", "b");
  fakes.server.entries->push_back({1, 20, 4242});  // a later entry for 1 puts it on a dock layer
  fakes.server.entries->push_back({2, 0, 99});     // and 2 gets another owner
  const auto list = lt::list_windows_os(false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 2u);
  EXPECT_EQ(list[0].process_id, 99u);

  fakes.server.entries.reset();  // no list from the window server: nothing is listed
  EXPECT_TRUE(listed_ids().empty());
  fakes.server.entries = std::vector<zembro_lib::platform::WindowServerEntry>{};
  EXPECT_TRUE(listed_ids().empty());
}

TEST(ListWindows, WritesSortedKeysAndNullPreviewWithoutPreviews) {
  targets_test::FakeTargets fakes;
  targets_test::LogCapture log;
  auto& w = fakes.add_window(42, "Editor", "Doc \"1\"", 800, 600, 0, 1234);
  w.x = -10;
  w.y = 20;
  fakes.library.window_images[42] = solid_frame(800, 600, 1, 2, 3);
  EXPECT_EQ(lt::list_windows(false),
            R"([{"app_name":"Editor","current_monitor":"7","height":600,"id":42,"preview":null,)"
            R"("process_id":1234,"title":"Doc \"1\"","width":800,"x":-10,"y":20}])");
  EXPECT_EQ(log.count_starting_with("Windows previews took: "), 1u);
  EXPECT_EQ(log.count_starting_with("Image captured"), 0u);
}

TEST(ListWindows, EmptyWhenNothingPassesOrTheListFails) {
  targets_test::FakeTargets fakes;
  targets_test::LogCapture log;
  fakes.add_window(1, "Editor", "tiny", 100, 100);
  EXPECT_EQ(lt::list_windows(true), "[]");
  fakes.library.window_list.reset();
  EXPECT_EQ(lt::list_windows(true), "[]");
  EXPECT_EQ(log.count_starting_with("Windows previews took: "), 2u);
}

TEST(ListWindows, PreviewsAreLossless400PixelWebpOrEmptyWhenCaptureFails) {
  targets_test::FakeTargets fakes;
  targets_test::LogCapture log;
  for (std::uint32_t id = 1; id <= 6; ++id) fakes.add_window(id, "Editor", "w" + std::to_string(id));
  for (std::uint32_t id = 1; id <= 5; ++id) fakes.library.window_images[id] = solid_frame(1440, 900, 10, 20, 30 * id);

  const auto list = lt::list_windows_os(true);
  ASSERT_EQ(list.size(), 6u);
  for (const auto& w : list) {
    ASSERT_TRUE(w.preview.has_value());
    if (w.id == 6) {
      EXPECT_EQ(*w.preview, "");
      continue;
    }
    auto decoded = targets_test::decode_preview(*w.preview);
    ASSERT_TRUE(decoded) << w.id;
    EXPECT_TRUE(decoded->lossless);
    EXPECT_EQ(decoded->frame.width, 400u);
    EXPECT_EQ(decoded->frame.height, 250u);
    const auto* p = targets_test::pixel(decoded->frame, 200, 125);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{10, 20, int(30 * w.id), 255}));
  }
  EXPECT_EQ(log.count_starting_with("Image captured"), 5u);
}

TEST(ListScreens, PreviewsWheneverTheFlagHasAValue) {
  targets_test::FakeTargets fakes;
  fakes.library.monitor_list->push_back({7, "Monitor #0", 0, 0, 1440, 900, 2.0f, true});
  fakes.library.monitor_list->push_back({9, "Monitor #41251", 1440, -100, 1920, 1080, 1.0f, false});
  fakes.library.monitor_images[7] = solid_frame(2880, 1800, 0, 0, 0);

  EXPECT_EQ(lt::list_screens(std::nullopt),
            R"([{"height":900,"id":7,"is_primary":true,"name":"Monitor #0","preview":null,"width":1440,"x":0,"y":0},)"
            R"({"height":1080,"id":9,"is_primary":false,"name":"Monitor #41251","preview":null,"width":1920,)"
            R"("x":1440,"y":-100}])");
  for (bool flag : {false, true}) {
    const auto list = nlohmann::json::parse(lt::list_screens(flag));
    ASSERT_EQ(list.size(), 2u);
    auto decoded = targets_test::decode_preview(list[0]["preview"].get<std::string>());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frame.width, 400u);
    EXPECT_EQ(decoded->frame.height, 250u);
    EXPECT_EQ(list[1]["preview"], "");  // no image of display 9
  }
  fakes.library.monitor_list.reset();
  EXPECT_EQ(lt::list_screens(true), "[]");
}

TEST(Preview, HeightFollowsTheFloatRule) {
  const struct {
    std::uint32_t w, h, expected;
  } cases[] = {
      {1440, 900, 250}, {3024, 1964, 259}, {400, 400, 400}, {1280, 800, 250},  {1, 1000, 400000},
      {0, 0, 0},        {5, 0, 0},         {0, 5, 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(lt::preview_height(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(Preview, DecodesToTheTargetSize) {
  for (auto [w, h, eh] : {std::tuple{1440u, 900u, 250u}, std::tuple{3024u, 1964u, 259u}, std::tuple{37u, 500u, 5405u}}) {
    auto text = lt::get_preview_b64(solid_frame(w, h, 200, 100, 50));
    ASSERT_TRUE(text) << text.error();
    auto decoded = targets_test::decode_preview(text.value());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->lossless);
    EXPECT_EQ(decoded->frame.width, 400u);
    EXPECT_EQ(decoded->frame.height, eh);
    EXPECT_EQ(text.value().find_first_of("-_"), std::string::npos);  // the standard alphabet
    EXPECT_EQ(text.value().size() % 4, 0u);                           // padded
  }
}

TEST(Preview, TransparentColourDoesNotBleedIntoOpaquePixels) {
  // Left half opaque red, right half fully transparent green.
  zembro_lib::platform::RgbaFrame frame = solid_frame(40, 10, 255, 0, 0);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 20; x < 40; ++x) {
      auto* p = frame.pixels.data() + (y * 40 + x) * 4;
      p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 0;
    }
  auto resized = lt::resize_lanczos(frame, 400, 100);
  ASSERT_TRUE(resized) << resized.error();
  int partly_transparent = 0;
  for (std::uint32_t x = 0; x < 400; ++x) {
    const auto* p = targets_test::pixel(resized.value(), x, 50);
    if (p[3] == 0) continue;
    if (p[3] < 255) ++partly_transparent;
    EXPECT_LE(p[1], 1) << "green at x " << x << " alpha " << int(p[3]);
    EXPECT_GE(p[0], 250) << "x " << x;
  }
  EXPECT_GT(partly_transparent, 0);  // the edge is really filtered
}

TEST(Preview, BadFramesGiveTheResizeErrorText) {
  zembro_lib::platform::RgbaFrame empty;
  auto r = lt::get_preview_b64(empty);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Resizing failed: ")) << r.error();

  auto short_buffer = solid_frame(10, 10, 0, 0, 0);
  short_buffer.pixels.resize(12);
  r = lt::get_preview_b64(short_buffer);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Resizing failed: ")) << r.error();

  // 0 wide: the height saturates, which no scaler takes.
  zembro_lib::platform::RgbaFrame no_width{0, 5, {}};
  r = lt::get_preview_b64(no_width);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Resizing failed: "));
}

}  // namespace
