// The step files the asset scheme streams to the pages: only N.webp and
// N.mp4 of the step folder itself, never another name, a folder, a link, a
// hard link or a FIFO (whose open would wait).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/assets/served_folder.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;

TEST(ServedFolder, OnlyNumberedStepFilesAreNamed) {
  const auto folder = zembro_lib::context::step_files();
  struct Case {
    const char* path;
    const char* name;  // nullptr: refused
    const char* type;
  };
  const Case cases[] = {
      {"/step-files/0.webp", "0.webp", "image/webp"},
      {"/step-files/17.mp4", "17.mp4", "video/mp4"},
      {"/step-files/123456789.mp4", "123456789.mp4", "video/mp4"},
      {"/step-files/1234567890.mp4", nullptr, nullptr},  // past any step number
      {"/step-files/07.webp", nullptr, nullptr},
      {"/step-files/1.png", nullptr, nullptr},
      {"/step-files/1.webp.mp4", nullptr, nullptr},
      {"/step-files/1.mp4/", nullptr, nullptr},
      {"/step-files/.mp4", nullptr, nullptr},
      {"/step-files/a.mp4", nullptr, nullptr},
      {"/step-files/-1.mp4", nullptr, nullptr},
      {"/step-files/../1.mp4", nullptr, nullptr},
      {"/step-files/..%2f1.mp4", nullptr, nullptr},
      {"/step-files/%2e%2e/secret", nullptr, nullptr},
      {"/step-files/sub/1.mp4", nullptr, nullptr},
      {"/step-files/", nullptr, nullptr},
      {"/step-files", nullptr, nullptr},
      {"/1.mp4", nullptr, nullptr},
      {"/zarn/1.mp4", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto name = framework::served_name(folder, c.path);
    if (!c.name) {
      EXPECT_FALSE(name) << c.path;
      continue;
    }
    ASSERT_TRUE(name) << c.path;
    EXPECT_EQ(name->name, c.name);
    EXPECT_EQ(name->type, c.type);
  }
}

TEST(ServedFolder, OpensOnlyPlainFilesOfTheFolderItself) {
  test_support::TempHome home;
  const auto zarn = home.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn";
  fs::create_directories(zarn / "3.mp4");  // a folder with a step file's name
  std::ofstream(zarn / "1.mp4", std::ios::binary) << "video";
  std::ofstream(home.root() / "secret") << "secret";
  fs::create_symlink(home.root() / "secret", zarn / "2.mp4");
  ASSERT_EQ(::mkfifo((zarn / "5.mp4").c_str(), 0600), 0);  // opened, it must not wait for a writer
  fs::create_hard_link(home.root() / "secret", zarn / "6.mp4");  // a second name of a file from outside
  const auto folder = zembro_lib::context::step_files();
  const framework::PathResolver paths("quorvel");

  const auto opened = framework::open_served(folder, paths, "1.mp4");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 5u);
  char bytes[8] = {};
  EXPECT_EQ(::read(opened->fd, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(bytes), "video");
  ::close(opened->fd);
  for (const char* refused : {"2.mp4", "3.mp4", "4.mp4", "5.mp4", "6.mp4"}) EXPECT_FALSE(framework::open_served(folder, paths, refused)) << refused;

  // A step folder that is itself a link leads nowhere.
  fs::rename(zarn, home.root() / "elsewhere");
  fs::create_directory_symlink(home.root() / "elsewhere", zarn);
  EXPECT_FALSE(framework::open_served(folder, paths, "1.mp4"));
}

TEST(ServedFolder, RangesAreCutToTheFileAndTheLimit) {
  struct Case {
    const char* header;
    std::uint64_t first, length;  // length 0: refused
  };
  // A file of 100 bytes, at most 30 answered at once.
  const Case cases[] = {
      {"bytes=0-9", 0, 10},       {"bytes=90-", 90, 10},   {"bytes=95-200", 95, 5},  {"bytes=0-99", 0, 30},
      {"bytes=99-99", 99, 1},     {"bytes=100-", 0, 0},    {"bytes=10-5", 0, 0},     {"bytes=-10", 0, 0},
      {"bytes=0-9,20-29", 0, 0},  {"items=0-9", 0, 0},     {"bytes= 0-9", 0, 0},     {"bytes=a-9", 0, 0},
      {"bytes=99999999999999999999-", 0, 0},
  };
  for (const auto& c : cases) {
    const auto range = framework::parse_range(c.header, 100, 30);
    if (!c.length) {
      EXPECT_FALSE(range) << c.header;
      continue;
    }
    ASSERT_TRUE(range) << c.header;
    EXPECT_EQ(range->first, c.first) << c.header;
    EXPECT_EQ(range->length, c.length) << c.header;
  }
  EXPECT_FALSE(framework::parse_range("bytes=0-", 0, 30));  // an empty file has no range
}

}  // namespace
