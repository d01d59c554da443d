/*
 * Tests the active-window service. The cases cover reading a window number out of text and out of
 * a JSON record, formatting the frontmost window as JSON, and failure reporting. The frontmost
 * window is supplied by FakeTargets.
 */
#include <limits>

#include <gtest/gtest.h>

#include "capture/get_active_window_data.h"
#include "support/fake_targets.h"

namespace {

namespace aw = zembro_lib::services::get_active_window_data;

TEST(WindowNumberRule, ReadsTheNumberFromWindowId) {
  // One past the 32-bit maximum, 4294967296, must give no value rather than wrap. A leading sign
  // or leading zeros are skipped.
  const struct {
    const char* text;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"12345", 12345u},       {"HWND(678)", 678u}, {"+42", 42u},         {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"abc", std::nullopt}, {"HWND 77", std::nullopt}, {"", std::nullopt},
      {"id 12 and 34", 12u},   {"x HWND(5) 9", 5u}, {"7 HWND(5)", std::nullopt}, {"00042", 42u},
      {"-3", 3u},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::window_number_from_text(c.text), c.number) << c.text;
}

TEST(WindowNumberRule, NeedsAStringWindowId) {
  EXPECT_EQ(aw::window_number(nlohmann::json{{"window_id", "99"}}), 99u);
  // Only a string window_id is read. A numeric one, a missing key or a null document give no
  // value.
  EXPECT_FALSE(aw::window_number(nlohmann::json{{"window_id", 99}}));
  EXPECT_FALSE(aw::window_number(nlohmann::json{{"title", "99"}}));
  EXPECT_FALSE(aw::window_number(nlohmann::json(nullptr)));
}

TEST(ActiveWindow, RecordWithSortedKeysAndFloatNumbers) {
  targets_test::FakeTargets fakes;
  fakes.frontmost.info =
      zembro_lib::platform::FrontmostWindowInfo{"Doc", "Editor", "/usr/bin/editor", 4242, 123456, -20, 30, 1440, 900.5};
  // Keys come out sorted. x, y, width and height are written as floats (1440 becomes 1440.0),
  // while process_id stays an integer and window_id a string.
  EXPECT_EQ(aw::get_active_window_data_command(),
            R"({"app_name":"Editor","height":900.5,"process_id":4242,"process_name":"/usr/bin/editor",)"
            R"("title":"Doc","width":1440.0,"window_id":"123456","x":-20.0,"y":30.0})");
  auto record = aw::get_active_window_data();
  ASSERT_TRUE(record);
  EXPECT_EQ(aw::window_number(record.value()), 123456u);

  // A non-finite width must come out as JSON null rather than spoil the record.
  fakes.frontmost.info->width = std::numeric_limits<double>::infinity();
  EXPECT_NE(aw::get_active_window_data_command().find(R"("width":null)"), std::string::npos);
}

TEST(ActiveWindow, FailuresAnswerTheErrorText) {
  targets_test::FakeTargets fakes;
  // With no frontmost info set, the command answers the error text instead of JSON.
  EXPECT_EQ(aw::get_active_window_data_command(), "Error getting active window");
  // A process name that is not valid UTF-8 also makes the record fail with the same error text.
  fakes.frontmost.info = zembro_lib::platform::FrontmostWindowInfo{"t", "a", "/opt/\xff\xfe", 1, 2, 0, 0, 100, 100};
  auto record = aw::get_active_window_data();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "Error getting active window");
}

}  // namespace
