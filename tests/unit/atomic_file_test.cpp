// Step files appear whole or not at all: written under a temporary name in
// the same folder, then renamed.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "utils/atomic_file.h"

namespace {

namespace atomic_file = zembro_lib::utils::atomic_file;

std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
  return out;
}

TEST(AtomicFile, ReplacesTheFileWholeAndLeavesNothingElse) {
  targets_test::TempDir dir;
  const auto path = dir.path() / "3.webp";
  std::ofstream(path) << "an older, longer image of the same step";
  const std::vector<std::uint8_t> bytes{'R', 'I', 'F', 'F'};
  atomic_file::write(path, bytes);
  EXPECT_EQ(test_support::file_text(path), "RIFF");
  atomic_file::write(path, {});  // a placeholder's empty image
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"3.webp"});
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  targets_test::TempDir dir;
  const auto folder_as_file = dir.path() / "zarn";
  std::ofstream(folder_as_file) << "not a folder";
  EXPECT_THROW(atomic_file::write(folder_as_file / "0.webp", std::vector<std::uint8_t>{1}), std::runtime_error);

  // The rename fails (a folder stands under the name): the earlier content stays, the temporary file goes.
  const auto blocked = dir.path() / "1.webp";
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_THROW(atomic_file::write(blocked, std::vector<std::uint8_t>{1, 2}), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(names(dir.path()).size(), 2u);
}

TEST(AtomicFile, TheTemporaryNameIsHiddenBesideTheFile) {
  EXPECT_EQ(atomic_file::temporary_path("/cache/zarn/12.mp4"), std::filesystem::path("/cache/zarn/.12.mp4.part"));
}

}  // namespace
