/*
 * Checks bring_window_to_focus against fake targets. It looks the id up in the window list, passes
 * the window's fields as text to the raiser, and logs each outcome. A separate test checks that
 * open_url hands its text to the opener unchanged.
 */
#include <gtest/gtest.h>

#include "capture/focus_window.h"
#include "services/open_url.h"
#include "support/fake_targets.h"
#include "support/targets_support.h"

namespace {

using zembro_lib::platform::RaiseArguments;
using zembro_lib::platform::RaiseFailure;
using zembro_lib::services::focus_window::bring_window_to_focus;

// Drops the timing line, whose text varies from run to run.
std::vector<std::string> focus_lines(const targets_test::LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& l : log.lines())
    if (!l.starts_with("Windows previews took: ")) lines.push_back(l);
  return lines;
}

TEST(FocusWindow, RunsTheScriptWithTheListedWindowsArguments) {
  targets_test::FakeTargets fakes;
  targets_test::LogCapture log;
  // The quotes and $HOME in the title check that it reaches the raiser as written.
  auto& w = fakes.add_window(77, "Editor", "Doc 'one' $HOME", 800, 600, 0, 3131);
  w.x = -1440;
  w.y = 25;
  fakes.library.window_images[77] = zembro_lib::platform::fake::solid_frame(800, 600, 0, 0, 0);

  bring_window_to_focus(77);
  ASSERT_EQ(fakes.raiser.runs.size(), 1u);
  // Every field arrives as text, with the negative x kept as "-1440".
  EXPECT_EQ(fakes.raiser.runs[0], (RaiseArguments{"3131", "Doc 'one' $HOME", "-1440", "25", "800", "600", "true"}));
  EXPECT_EQ(focus_lines(log), (std::vector<std::string>{"Attempting to bring window 77 to focus",
                                                        "Successfully executed AppleScript",
                                                        "Finished attempt to bring window 77 to focus"}));
  // No "Image captured" line means the list was built without taking window images.
  EXPECT_EQ(log.count_starting_with("Image captured"), 0u);  // the list is made without previews
}

TEST(FocusWindow, UnlistedWindowRunsNothing) {
  targets_test::FakeTargets fakes;
  targets_test::LogCapture log;
  // The program's own windows are kept out of the list, so id 5 is not found, just like the
  // unknown id 999.
  fakes.add_window(5, "Quorvel", "own window");  // own windows are not in the list
  for (std::uint32_t n : {5u, 999u}) bring_window_to_focus(n);
  EXPECT_TRUE(fakes.raiser.runs.empty());
  EXPECT_EQ(focus_lines(log), (std::vector<std::string>{
                                  "Attempting to bring window 5 to focus", "Window with id 5 not found",
                                  "Attempting to bring window 999 to focus", "Window with id 999 not found"}));
}

TEST(FocusWindow, LogsEachOutcome) {
  const struct {
    RaiseFailure failure;
    std::vector<std::string> middle;  // lines between "Attempting" and the end
    bool finished;
  } cases[] = {
      {{RaiseFailure::Kind::script_failed, "no window of process 1\n"},
       {"AppleScript execution failed: no window of process 1\\n"}, true},  // the script's text, on one line
      {{RaiseFailure::Kind::not_started, "No such file or directory"},
       {"Failed to execute AppleScript: No such file or directory"}, true},
      {{RaiseFailure::Kind::temp_not_created, ""}, {"Failed to create temp file"}, false},
      {{RaiseFailure::Kind::temp_not_written, ""}, {"Failed to write to temp file"}, false},
  };
  for (const auto& c : cases) {
    targets_test::FakeTargets fakes;
    targets_test::LogCapture log;
    fakes.add_window(8, "Editor", "doc");
    fakes.raiser.outcome = c.failure;
    bring_window_to_focus(8);
    std::vector<std::string> expected{"Attempting to bring window 8 to focus"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    if (c.finished) expected.push_back("Finished attempt to bring window 8 to focus");
    EXPECT_EQ(focus_lines(log), expected);
  }
}

TEST(OpenUrl, HandsTheUrlToTheOpenerUnchanged) {
  targets_test::FakeTargets fakes;
  // The quotes, & and ? in the URL must pass through unchanged.
  zembro_lib::services::open_url::open_url("https://example.com/a?b=c&d=\"e\"", framework::PathResolver("quorvel"));
  EXPECT_EQ(fakes.opener.opened, std::vector<std::string>{"https://example.com/a?b=c&d=\"e\""});
}

}  // namespace
