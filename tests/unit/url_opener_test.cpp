// The X11 URL opener against a stand-in xdg-open that waits for the test's
// go-ahead before it records its arguments.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/url_opener.h"
#include "utils/child_environment.h"
#include "utils/web_address.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

// The script polls for a "go" file beside itself every 0.05 s, at most 200 times, then records its
// pid and its argument count followed by each argument on its own line. Both are written under
// .tmp names and renamed, so a reader never sees a half-written file; "pid" is renamed last, so
// once it exists "args" is already complete.
constexpr const char* fake_xdg_open = R"(#!/bin/sh
dir=$(dirname "$0")
i=0
while [ ! -e "$dir/go" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
echo $$ > "$dir/pid.tmp"
printf '%s\n' "$#" "$@" > "$dir/args.tmp"
mv "$dir/args.tmp" "$dir/args"
mv "$dir/pid.tmp" "$dir/pid"
)";

// Reads the whole file into a string; a file that cannot be opened gives an empty string, because
// the failed stream yields no characters.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

using test_support::wait_until;

// The fake tool blocks until "go" exists, so an open that waited for its child would stall for the
// script's whole polling time, and "args" would already be there at the first check.
TEST(UrlOpener, StartsXdgOpenWithTheUrlAloneWithoutWaitingAndReapsIt) {
  targets_test::TempDir bin;
  bin.write("xdg-open", fake_xdg_open, true);
  // Putting the temporary directory first on PATH finds the fake xdg-open before any real one; the
  // guard puts PATH back when it leaves scope.
  targets_test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};

  // The address mixes percent escapes, a shell substitution and both quote kinds; a byte-for-byte
  // match of the recorded argument shows it arrived as one argument, unexpanded.
  const std::string url = "https://example.com/sign-in?code=a%20b&next=$(id)&q=\"';'\"";
  zembro_lib::platform::url_opener().open(url);
  // The tool is still waiting for the go-ahead: open returned without it.
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "args"));
  // Writing "go" ends the fake tool's polling loop.
  bin.write("go", "");

  // Waiting on "pid" rather than "args" relies on the script renaming pid last.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin.path() / "pid"); }));
  // The leading "1" is the script's "$#": exactly one argument, the address, with nothing before
  // it.
  EXPECT_EQ(read_file(bin.path() / "args"), "1\n" + url + "\n");
  // Reaped: no zombie left in the process table.
  const auto proc = "/proc/" + std::to_string(std::stoi(read_file(bin.path() / "pid")));
  // The /proc entry of the recorded pid stays while the process is an unreaped zombie; on failure
  // its status file is printed to show the process state.
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(proc); })) << read_file(proc + "/status");
}

// Each case pairs an input with either the exact address that is accepted or a fragment that the
// refusal message must contain.
TEST(WebAddress, OnlyHttpAndHttpsAddressesWithAHostLeave) {
  using zembro_lib::utils::web_address::check;
  struct Case {
    const char* address;
    const char* answer;  // the address that leaves, or a part of the refusal
  };
  // Accepted results show the scheme lowercased while host and path keep their case. The "x-apple"
  // case shows the refusal quotes only the first 16 characters of a long scheme. Ports run up to
  // 65535 and may not be empty. IPv4 hosts pass only as four plain decimal parts.
  const Case cases[] = {
      {"https://example.com", "https://example.com"},
      {"https://app.example.com/oauth/desktop?code=a%20b&x=1#top", "https://app.example.com/oauth/desktop?code=a%20b&x=1#top"},
      {"http://127.0.0.1:8787/auth/sign-up", "http://127.0.0.1:8787/auth/sign-up"},
      {"HTTPS://Example.com/Path", "https://Example.com/Path"},
      {"http://[::1]:8787/", "http://[::1]:8787/"},
      {"https://example.com/a?b=\"c\"", "https://example.com/a?b=\"c\""},
      // Other schemes start other handlers.
      {"file:///etc/passwd", "a file address"},
      {"smb://server/share", "a smb address"},
      {"ssh://host", "a ssh address"},
      {"javascript:alert(1)", "a javascript address"},
      {"data:text/html,<p>x", "a data address"},
      {"apt:sl", "a apt address"},
      {"mailto:someone@example.com", "a mailto address"},
      {"x-apple.systempreferences:com.apple.preference.security", "a x-apple.systempr address"},
      // Paths, options and other texts with no scheme.
      {"", "empty"},
      {"~", "no scheme"},
      {"~/.ssh/id_rsa", "no scheme"},
      {"/etc/passwd", "no scheme"},
      {"page.html", "no scheme"},
      {"-manual", "no scheme"},
      {"--help", "no scheme"},
      {"://example.com", "no scheme"},
      {"1http://example.com", "no scheme"},
      // Spaces and control characters: one address, one line.
      {"https://example.com/a b", "a space, a control character"},
      {"https://example.com/\nforged", "a space, a control character"},
      {"https://example.com/\x7f", "a space, a control character"},
      {"https://example.com/\xc3\xa9", "outside ASCII"},
      {"\thttps://example.com", "a space, a control character"},
      // Hosts the browser would read otherwise, or none.
      {"https:", "has no host"},
      {"https:example.com", "has no host"},
      {"https://", "no valid host"},
      {"https:///path", "no valid host"},
      {"https:\\\\evil.example", "has no host"},
      {"https://evil.example\\@example.com", "has no host"},
      {"https://example.com@evil.example/", "user name"},
      {"https://exa_mple.com/", "no valid host"},
      {"https://example.com:/", "no valid host"},
      {"https://example.com:80a/", "no valid host"},
      {"https://[::1/", "no valid host"},
      {"https://[1:2:3]/", "no valid host"},
      {"https://example.com:65536/", "no valid host"},
      {"http://127.1/", "no valid host"},  // a browser reads 127.0.0.1
      {"http://0x7f.0.0.1/", "no valid host"},
      {"http://2130706433/", "no valid host"},
      {"http://010.0.0.1/", "no valid host"},  // octal to a browser
      {"http://127.0.0.1./", "http://127.0.0.1./"},
      {"https://example.com:65535/", "https://example.com:65535/"},
  };
  // Which branch a case takes depends only on its expected text: anything containing "://" is an
  // accepted address, and everything else is a refusal fragment.
  for (const auto& c : cases) {
    const auto answer = check(c.address);
    if (std::string(c.answer).find("://") != std::string::npos) {
      // The refusal message is printed when an address that should pass is refused.
      ASSERT_TRUE(answer) << c.address << ": " << answer.error();
      EXPECT_EQ(answer.value(), c.answer);
    } else {
      ASSERT_FALSE(answer) << c.address << " passed";
      EXPECT_NE(answer.error().find(c.answer), std::string::npos) << c.address << ": " << answer.error();
      // A refusal names at most the scheme, never the rest of the address.
      EXPECT_EQ(answer.error().find("etc/passwd"), std::string::npos) << answer.error();
    }
  }
  // The scheme is lowercased, and an address without one becomes "schemeless", so a log line names
  // the kind of address but none of its content.
  EXPECT_EQ(zembro_lib::utils::web_address::scheme_for_log("FILE:///etc/passwd"), "file");
  EXPECT_EQ(zembro_lib::utils::web_address::scheme_for_log("~/x"), "schemeless");
}

// One variable is set for each name the child must not inherit. QUORVEL_DEVTOOLS_NOTE shares a
// prefix with QUORVEL_DEVTOOLS, so it shows that name is matched exactly rather than as a prefix.
TEST(UrlOpener, ChildrenGetNoWebKitOrDebuggingVariables) {
  targets_test::ScopedEnv inspector{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9999"};
  targets_test::ScopedEnv http_inspector{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9998"};
  targets_test::ScopedEnv jsc{"JSC_useDollarVM", "1"};
  targets_test::ScopedEnv devtools{"QUORVEL_DEVTOOLS", "1"};
  targets_test::ScopedEnv kept{"QUORVEL_DEVTOOLS_NOTE", "kept"};
  const auto entries = zembro_lib::utils::child_environment();
  for (const auto& e : entries) {
    EXPECT_FALSE(e.starts_with("WEBKIT_") || e.starts_with("JSC_") || e.starts_with("QUORVEL_DEVTOOLS=")) << e;
  }
  EXPECT_NE(std::find(entries.begin(), entries.end(), "QUORVEL_DEVTOOLS_NOTE=kept"), entries.end());
  // PATH, including the test's own value, must reach the child unchanged.
  EXPECT_NE(std::find(entries.begin(), entries.end(), std::string("PATH=") + std::getenv("PATH")), entries.end());

  // The real opener's child sees the same.
  targets_test::TempDir bin;
  bin.write("xdg-open", "#!/bin/sh\nenv > \"$(dirname \"$0\")/env.tmp\"\nmv \"$(dirname \"$0\")/env.tmp\" \"$(dirname \"$0\")/env\"\n", true);
  targets_test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};
  ASSERT_TRUE(zembro_lib::platform::url_opener().open_checked("https://example.com/"));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin.path() / "env"); }));
  const auto seen = read_file(bin.path() / "env");
  // Searching for "QUORVEL_DEVTOOLS=" with its equals sign keeps the kept _NOTE entry from
  // matching.
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "JSC_useDollarVM", "QUORVEL_DEVTOOLS="})
    EXPECT_EQ(seen.find(name), std::string::npos) << name;
  EXPECT_NE(seen.find("QUORVEL_DEVTOOLS_NOTE=kept"), std::string::npos);
}

TEST(UrlOpener, RefusesEverythingButWebAddressesAndOpensOwnFilesByPath) {
  targets_test::TempDir bin;
  bin.write("xdg-open", fake_xdg_open, true);
  // "go" is written up front, so any start of the tool records its arguments almost at once, and a
  // missing "args" below means nothing was started.
  bin.write("go", "");
  targets_test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};
  for (const char* refused : {"file:///etc/passwd", "smb://server/share", "~", "-manual", "https://a b"})
    EXPECT_FALSE(zembro_lib::platform::url_opener().open_checked(refused)) << refused;
  // A relative path is refused by open_own_file.
  EXPECT_FALSE(zembro_lib::platform::url_opener().open_own_file("relative/page.html"));
  EXPECT_TRUE(test_support::nothing_for(std::chrono::milliseconds(300),
                                        [&] { return std::filesystem::exists(bin.path() / "args"); }));
  ASSERT_TRUE(zembro_lib::platform::url_opener().open_own_file(bin.path() / "page.html"));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin.path() / "pid"); }));
  EXPECT_EQ(read_file(bin.path() / "args"), "1\nfile://" + (bin.path() / "page.html").string() + "\n");
}

// One argument of a command line holds 128 KiB: a longer address is told
// apart, so that it can reach the browser another way.
TEST(UrlOpener, AnAddressTooLongForACommandLineIsToldApartAndStartsNothing) {
  using Kind = zembro_lib::platform::OpenFailure::Kind;
  targets_test::TempDir bin;
  bin.write("xdg-open", fake_xdg_open, true);
  bin.write("go", "");
  targets_test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};
  const std::string base = "https://example.com/guide?q=";
  // The base plus 129 KiB of 'a' is over the 128 KiB limit. It must come back as too_long, not as
  // refused.
  const auto too_long = zembro_lib::platform::url_opener().open_checked(base + std::string(129 * 1024, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.failure().kind, Kind::too_long) << too_long.failure().message;
  EXPECT_THAT(too_long.failure().message, testing::HasSubstr("too long for a command line"));
  EXPECT_TRUE(test_support::nothing_for(std::chrono::milliseconds(300),
                                        [&] { return std::filesystem::exists(bin.path() / "args"); }));

  // The base plus 100 KiB fits under the limit and reaches the tool whole.
  const std::string fits = base + std::string(100 * 1024, 'b');
  ASSERT_TRUE(zembro_lib::platform::url_opener().open_checked(fits));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin.path() / "pid"); }));
  EXPECT_EQ(read_file(bin.path() / "args"), "1\n" + fits + "\n");

  // A refused scheme and a tool that cannot be found give different failure kinds, so callers can
  // react to each.
  const auto refused = zembro_lib::platform::url_opener().open_checked("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().kind, Kind::refused);
  targets_test::TempDir empty;
  // PATH names only an empty directory, so no xdg-open can be found.
  targets_test::ScopedEnv nothing{"PATH", empty.path().string()};
  const auto missing = zembro_lib::platform::url_opener().open_checked("https://example.com/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().kind, Kind::not_started);
}

TEST(UrlOpener, MissingToolAndOptionLikeTextStartNothing) {
  targets_test::TempDir bin;
  bin.write("xdg-open", fake_xdg_open, true);
  bin.write("go", "");
  {
    // With "go" present, any start of the tool would leave "args" behind. "--manual" has no
    // scheme, so the tool must not be started at all, even though open gives back nothing to
    // check.
    targets_test::ScopedEnv path{"PATH", bin.path().string()};
    zembro_lib::platform::url_opener().open("--manual");
    EXPECT_TRUE(test_support::nothing_for(std::chrono::milliseconds(300),
                                          [&] { return std::filesystem::exists(bin.path() / "args"); }));
  }
  targets_test::TempDir empty;
  targets_test::ScopedEnv path{"PATH", empty.path().string()};
  zembro_lib::platform::url_opener().open("https://example.com");  // nothing to start: no crash, no wait
}

}  // namespace
