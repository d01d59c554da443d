// The X11 URL opener against a stand-in xdg-open that waits for the test's
// go-ahead before it records its arguments.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/url_opener.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

constexpr const char* fake_xdg_open = R"(#!/bin/sh
dir=$(dirname "$0")
i=0
while [ ! -e "$dir/go" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
echo $$ > "$dir/pid.tmp"
printf '%s\n' "$#" "$@" > "$dir/args.tmp"
mv "$dir/args.tmp" "$dir/args"
mv "$dir/pid.tmp" "$dir/pid"
)";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

using test_support::wait_until;

TEST(UrlOpener, StartsXdgOpenWithTheUrlAloneWithoutWaitingAndReapsIt) {
  targets_test::TempDir bin;
  bin.write("xdg-open", fake_xdg_open, true);
  targets_test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};

  const std::string url = "https://example.com/sign-in?code=a b&next=$(id)";
  zembro_lib::platform::url_opener().open(url);
  // The tool is still waiting for the go-ahead: open returned without it.
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "args"));
  bin.write("go", "");

  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bin.path() / "pid"); }));
  EXPECT_EQ(read_file(bin.path() / "args"), "1\n" + url + "\n");
  // Reaped: no zombie left in the process table.
  const auto proc = "/proc/" + std::to_string(std::stoi(read_file(bin.path() / "pid")));
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(proc); })) << read_file(proc + "/status");
}

TEST(UrlOpener, MissingToolAndOptionLikeTextStartNothing) {
  targets_test::TempDir bin;
  bin.write("xdg-open", fake_xdg_open, true);
  bin.write("go", "");
  {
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
