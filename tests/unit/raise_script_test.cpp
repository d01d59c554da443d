// The X11 raising script, run for real by /bin/sh against stand-ins for
// xdotool and xwininfo that answer from a table; xdotool records what it was
// asked to do.

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/raise_window.h"
#include "support/temp_dir.h"

namespace {

using zembro_lib::platform::RaiseArguments;
using zembro_lib::platform::RaiseFailure;
using zembro_lib::platform::RaiseResult;

// Table lines: id|title|x|y|width|height
constexpr const char* fake_xdotool = R"(#!/bin/sh
echo "$*" >> "$FAKE_XDOTOOL_LOG"
table=$FAKE_XDOTOOL_TABLE
case $1 in
  search)
    [ "$4" = 4242 ] || exit 1
    [ -s "$table" ] || exit 1
    cut -d'|' -f1 "$table" ;;
  getwindowname)
    awk -F'|' -v id="$2" '$1 == id { print $2 }' "$table" ;;
  windowactivate) ;;
esac
)";

// Prints the matching table row in xwininfo's layout. The fixed relative offsets differ from the
// table's x and y, so a match on the table's values means the absolute lines were read.
constexpr const char* fake_xwininfo = R"(#!/bin/sh
awk -F'|' -v id="$2" '$1 == id {
  printf "\nxwininfo: Window id: %s\n\n  Absolute upper-left X:  %s\n  Absolute upper-left Y:  %s\n", $1, $3, $4
  printf "  Relative upper-left X:  1\n  Relative upper-left Y:  20\n  Width: %s\n  Height: %s\n  Depth: 24\n", $5, $6
}' "$FAKE_XDOTOOL_TABLE"
)";

class RaiseScript : public testing::Test {
 protected:
  targets_test::TempDir bin, tmp, state;
  targets_test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};
  targets_test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  targets_test::ScopedEnv log{"FAKE_XDOTOOL_LOG", (state.path() / "calls").string()};
  targets_test::ScopedEnv table{"FAKE_XDOTOOL_TABLE", (state.path() / "table").string()};

  void SetUp() override {
    bin.write("xdotool", fake_xdotool, true);
    bin.write("xwininfo", fake_xwininfo, true);
  }

  RaiseResult run(const std::string& windows, RaiseArguments arguments) {
    state.write("table", windows);
    return zembro_lib::platform::window_raiser().run(arguments);
  }
  // Keeps only the windowactivate lines from the call log, so searches and title lookups don't
  // affect the comparison.
  std::string activations() const {
    std::ifstream in(state.path() / "calls");
    std::string line, out;
    while (std::getline(in, line))
      if (line.starts_with("windowactivate")) out += line + "\n";
    return out;
  }
};

// With a single window, neither its title nor its bounds are checked. No entries left in tmp means
// the script removed any temporary file it made.
TEST_F(RaiseScript, RaisesTheOnlyWindowWhateverItsTitleAndBounds) {
  const auto r = run("11|Other|0|0|10|10\n", {"4242", "Doc", "5", "6", "700", "500", "true"});
  EXPECT_TRUE(r) << r.failure().detail;
  EXPECT_EQ(activations(), "windowactivate 11 windowraise 11\n");
  EXPECT_EQ(tmp.entries(), 0u);
}

// 11 has the title but other bounds, and 12 has the bounds but not the title. 13 and 14 both
// match, and the first in list order wins.
TEST_F(RaiseScript, PicksTheWindowWithTitleAndEqualBounds) {
  const std::string windows =
      "11|Doc - moved|100|100|700|500\n"
      "12|Unrelated|5|-6|700|500\n"
      "13|My Doc - Editor|5|-6|700|500\n"
      "14|My Doc - Editor|5|-6|700|500\n";
  EXPECT_TRUE(run(windows, {"4242", "Doc", "5", "-6", "700", "500", "true"}));
  EXPECT_EQ(activations(), "windowactivate 13 windowraise 13\n");
}

// Worked at scale 2: window 12's 21, -25, 1401, 1001 halve to 10.5, -12.5, 700.5, 500.5, which cut
// toward zero give 10, -12, 700, 500, the requested bounds. 12 comes before 13, which also
// matches. At scale 1 no window has 700 x 500, so only 11, the first, is activated and nothing is
// raised.
TEST_F(RaiseScript, PixelsAreTurnedIntoPointsWithTheDisplayScale) {
  // xwininfo tells pixels; the bounds come in whole points, cut toward zero.
  const std::string windows =
      "11|Doc|10|-12|1400|1000\n"
      "12|Doc|21|-25|1401|1001\n"
      "13|Doc|20|-24|1400|1000\n";
  const struct {
    const char* scale;
    const char* expected;
  } cases[] = {
      {"2", "windowactivate 12 windowraise 12\n"},
      {"1", "windowactivate 11\n"},  // nothing matches: the application still comes forward
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    targets_test::ScopedEnv scale{"GDK_SCALE", c.scale};
    // The call log is removed so each case's activations start empty.
    std::remove((state.path() / "calls").c_str());
    EXPECT_TRUE(run(windows, {"4242", "Doc", "10", "-12", "700", "500", "true"}));
    EXPECT_EQ(activations(), c.expected);
  }
}

TEST_F(RaiseScript, EmptyTitleMatchesTheFirstWithEqualBounds) {
  EXPECT_TRUE(run("11|A|1|1|10|10\n12|B|5|6|700|500\n", {"4242", "", "5", "6", "700", "500", "true"}));
  EXPECT_EQ(activations(), "windowactivate 12 windowraise 12\n");
}

TEST_F(RaiseScript, NoMatchStillBringsTheApplicationForward) {
  EXPECT_TRUE(run("11|Doc|1|1|10|10\n12|Doc|2|2|10|10\n", {"4242", "Doc", "5", "6", "700", "500", "true"}));
  EXPECT_EQ(activations(), "windowactivate 11\n");
}

// Window 11 holds only a piece of the title. The file checks show that nothing in the title was
// run.
TEST_F(RaiseScript, TitleIsMatchedLiterallyAndNeverRunAsShell) {
  const std::string title = "*[a]$(touch pwned)`touch pwned2`;";
  const std::string windows = "11|x [a] y|5|6|700|500\n12|see " + title + " here|5|6|700|500\n";
  EXPECT_TRUE(run(windows, {"4242", title, "5", "6", "700", "500", "true"}));
  EXPECT_EQ(activations(), "windowactivate 12 windowraise 12\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST_F(RaiseScript, NoWindowOfTheProcessFailsWithTheLabelsOnStandardError) {
  const auto r = run("", {"4242", "Doc", "-5", "6", "700", "500", "true"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().kind, RaiseFailure::Kind::script_failed);
  EXPECT_EQ(r.failure().detail,
            "processId: 4242\nwindowTitle: Doc\nboundsX: -5\nboundsY: 6\nboundsWidth: 700\nboundsHeight: 500\n"
            "no window of process 4242\n");
  EXPECT_EQ(activations(), "");
  EXPECT_EQ(tmp.entries(), 0u);
}

TEST_F(RaiseScript, MissingToolIsAScriptFailure) {
  std::filesystem::remove(bin.path() / "xdotool");
  // PATH is cut down to bin, which no longer holds xdotool, so the script cannot find the tool at
  // all.
  targets_test::ScopedEnv bare_path{"PATH", bin.path().string()};
  const auto r = run("11|A|1|1|10|10\n", {"4242", "A", "1", "1", "10", "10", "true"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().kind, RaiseFailure::Kind::script_failed);
  EXPECT_NE(r.failure().detail.find("xdotool"), std::string::npos) << r.failure().detail;
  EXPECT_EQ(tmp.entries(), 0u);
}

// TMPDIR names a folder that doesn't exist, and this is reported as its own kind, apart from
// script failures.
TEST_F(RaiseScript, UnwritableTempFolderIsReported) {
  targets_test::ScopedEnv gone{"TMPDIR", (tmp.path() / "missing").string()};
  const auto r = run("", {"4242", "A", "1", "1", "10", "10", "true"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().kind, RaiseFailure::Kind::temp_not_created);
}

}  // namespace
