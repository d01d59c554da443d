// The program's files are the user's alone, whatever the umask: what it
// writes is 0600 (step images, the log, stores) in folders it makes 0700.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "framework/services/store.h"
#include "support/temp_home.h"
#include "utils/atomic_file.h"
#include "utils/private_files.h"

namespace {
namespace fs = std::filesystem;

// lstat reports a link's own mode rather than its target's. A path that can't be read gives 01000,
// which no mode masked with 0777 equals, so a missing file fails any expectation.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
}

// Each test runs once per umask. SetUp keeps the mask it replaces and TearDown restores it, so
// later tests see the process's own mask.
class PrivateFiles : public testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override { previous_ = ::umask(GetParam()); }
  void TearDown() override { ::umask(previous_); }
  mode_t previous_ = 022;
};

TEST_P(PrivateFiles, AreMade0600In0700Folders) {
  test_support::TempHome home;
  ::chmod(home.root().c_str(), 0755);  // a folder of the user's own: left as it is
  namespace pf = zembro_lib::utils::private_files;

  const auto steps = home.root() / "cache" / "quorvel" / "zarn";
  // A false result is success. Every folder this call creates gets 0700 whatever the umask, while
  // home.root(), which already existed, keeps its 0755.
  ASSERT_FALSE(pf::create_directories(steps));
  for (const auto& folder : {home.root() / "cache", home.root() / "cache" / "quorvel", steps})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(home.root()), 0755u);
  EXPECT_FALSE(pf::create_directories(steps));  // there already: fine

  const std::vector<std::uint8_t> image{'R', 'I', 'F', 'F'};
  zembro_lib::utils::atomic_file::write(steps / "0.webp", image);
  EXPECT_EQ(mode_of(steps / "0.webp"), 0600u);
  // The empty file is made with 0600 before any writer opens it.
  ASSERT_FALSE(pf::create_empty(steps / ".1.mp4.part"));  // the video writer's file, before it opens it
  EXPECT_EQ(mode_of(steps / ".1.mp4.part"), 0600u);

  const auto logs = home.root() / "state" / "quorvel";
  framework::log::open_file(logs, "quorvel");
  framework::log::get("private_files_test")->info("a line");
  framework::log::flush();
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "quorvel.log"), 0600u);

  const auto settings = home.root() / "config" / "quorvel" / ".settings-1.dat";
  // The store makes the folder for its file as well as the file, so both are checked after save().
  framework::services::store::Store store(settings, {{"a", 1}}, true);
  store.save();
  EXPECT_EQ(mode_of(settings.parent_path()), 0700u);
  EXPECT_EQ(mode_of(settings), 0600u);
}

// Names the instance from the mask's two low octal digits. Worked: 022 >> 3 is 2 and 022 & 7 is 2,
// giving "Umask022"; 077 gives "Umask077".
INSTANTIATE_TEST_SUITE_P(Umask, PrivateFiles, testing::Values(mode_t{000}, mode_t{022}, mode_t{077}),
                         [](const auto& p) { return "Umask0" + std::to_string(p.param >> 3) + std::to_string(p.param & 7); });

TEST(PrivateMask, WhatAnyoneMakesIsPrivateAndOnlyNarrowerMasksStay) {
  namespace pf = zembro_lib::utils::private_files;
  const mode_t before = ::umask(0);
  // keep_private returns the mask it found (0 here) and leaves 077 in force, as the next umask
  // call reports.
  EXPECT_EQ(pf::keep_private(), 0u);
  EXPECT_EQ(::umask(0277), mode_t{077});  // what a web process that makes its own folder inherits
  // With 0277 in force, 0277 is both returned and left in place, since it already holds every bit
  // of 077. The last umask call restores the test's starting mask.
  EXPECT_EQ(pf::keep_private(), 0277u);
  EXPECT_EQ(::umask(before), mode_t{0277}) << "a narrower mask is kept";
}

TEST(PrivateMask, FoldersAndFilesOpenToOthersAreClosedWithoutFollowingLinks) {
  namespace pf = zembro_lib::utils::private_files;
  test_support::TempHome home;
  const auto ours = home.root() / "ours";
  const auto outside = home.root() / "outside";
  fs::create_directories(ours / "webview" / "storage");
  fs::create_directories(outside);
  std::ofstream(ours / "webview" / "storage" / "local.sqlite") << "x";
  fs::create_directory_symlink(outside, ours / "webview" / "link");
  for (const auto& path : {ours, ours / "webview", ours / "webview" / "storage", outside})
    ::chmod(path.c_str(), 0777);
  ::chmod((ours / "webview" / "storage" / "local.sqlite").c_str(), 0644);

  // The four entries are ours, webview, storage and local.sqlite. The link and outside keep their
  // modes, and a second call closes nothing because nothing is open any more.
  EXPECT_EQ(pf::close_to_others(ours).size(), 4u);
  EXPECT_EQ(mode_of(ours), 0700u);
  EXPECT_EQ(mode_of(ours / "webview" / "storage"), 0700u);
  EXPECT_EQ(mode_of(ours / "webview" / "storage" / "local.sqlite"), 0600u);
  EXPECT_EQ(mode_of(outside), 0777u) << "a link is not followed";
  EXPECT_TRUE(pf::close_to_others(ours).empty()) << "closed once";
}

}  // namespace
