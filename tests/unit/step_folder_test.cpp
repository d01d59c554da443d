// Emptying the step folder and the capture's end remove the step files and
// nothing else: never through a link, never into a sub-folder, never a name
// the capture paths do not write.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "capture/capture_record.h"
#include "capture/step_folder.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "utils/own_folder.h"

namespace {

namespace fs = std::filesystem;
namespace capture = zembro_lib::capture;

TEST(StepFolder, KnowsTheStepFilesByName) {
  const struct {
    const char* name;
    bool step;
  } cases[] = {
      {"0.webp", true},           {"17.mp4", true},           {"4294967295.webp", true},  {".3.mp4.part", true},
      {".3.webp.part-Ab12Z9", true}, {".3.mp4.part.journal", true}, {"3.mp4.journal", false},
      {"4294967296.webp", false},  // past any step number
      {"07.webp", false},         {"1.png", false},           {"1.webp.bak", false},      {"notes.txt", false},
      {".3.mp4.part-x", false},   {"..3.mp4.part", false},    {".a.mp4.part", false},     {"capture.json", false},
      {"-1.mp4", false},          {"1 .mp4", false},          {".mp4", false},            {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::is_step_file_name(c.name), c.step) << c.name;
}

// Fixture that builds a step folder beside a documents folder whose three files, one of them in a
// sub-folder, must keep their text after every emptying.
class StepFolderEmptying : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(steps());
    fs::create_directories(documents() / "sub");
    for (const char* name : {"0.webp", "1.webp"}) std::ofstream(documents() / name) << "a document";
    std::ofstream(documents() / "sub" / "2.webp") << "a document";
  }
  fs::path steps() const { return dir_.path() / "zarn"; }
  fs::path documents() const { return dir_.path() / "documents"; }
  // Reads the three document files back; following a link or entering a folder under steps() would
  // have changed them.
  void documents_untouched() const {
    for (const auto& file : {documents() / "0.webp", documents() / "1.webp", documents() / "sub" / "2.webp"})
      EXPECT_EQ(test_support::file_text(file), "a document") << file;
  }

  targets_test::TempDir dir_;
};

TEST_F(StepFolderEmptying, RemovesOnlyStepFilesOfTheFolderItself) {
  for (const char* name : {"0.webp", "3.mp4", ".4.mp4.part", ".5.webp.part-abc123", "notes.txt", "07.webp"})
    std::ofstream(steps() / name) << "x";
  fs::create_directory_symlink(documents(), steps() / "1.webp");  // a link under a step's name: the link goes
  fs::create_directories(steps() / "2.webp");                     // a folder under a step's name: stays whole
  std::ofstream(steps() / "2.webp" / "0.webp") << "inside";
  // A fifo under a step's name is one of the six entries counted as removed.
  ASSERT_EQ(::mkfifo((steps() / "6.webp").c_str(), 0600), 0);

  const auto removed = capture::empty_step_folder(steps());
  EXPECT_FALSE(removed.error) << removed.error.message();
  EXPECT_EQ(removed.count, 6u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(steps())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "07.webp", "2.webp"}));
  EXPECT_TRUE(fs::exists(steps() / "2.webp" / "0.webp"));
  documents_untouched();
}

// When the step folder is itself a link to documents, emptying reports an error, counts nothing
// and removes nothing, and plain_files finds no files behind the link.
TEST_F(StepFolderEmptying, AFolderThatIsALinkIsNotEntered) {
  fs::remove(steps());
  fs::create_directory_symlink(documents(), steps());
  EXPECT_EQ(capture::empty_step_folder(steps()).count, 0u);
  EXPECT_TRUE(capture::empty_step_folder(steps()).error);
  EXPECT_TRUE(zembro_lib::utils::own_folder::plain_files(steps()).empty());
  documents_untouched();

  // With the link removed there is no folder at all, which emptying takes without an error.
  fs::remove(steps());
  EXPECT_FALSE(capture::empty_step_folder(steps()).error) << "a missing folder is an empty one";
}

// A capture that was begun and never ended leaves its record behind, so the next load sees it as
// cut off; its end must then delete the record without touching what the step folder's link points
// at.
TEST_F(StepFolderEmptying, TheCapturesEndRemovesNothingOutsideTheFolder) {
  // A cut-off capture's record beside a step folder that is a link to documents.
  namespace record = capture::capture_record;
  {
    record::CaptureRecord r;
    r.load(dir_.path());
    ASSERT_TRUE(r.begin({{"id", "g-1"}}, "x"));
  }
  fs::remove(steps());
  fs::create_directory_symlink(documents(), steps());
  record::CaptureRecord next;
  next.load(dir_.path());
  ASSERT_TRUE(next.cut_off_pending());
  EXPECT_TRUE(next.describe(steps())["steps"].empty()) << "the link's files are not the capture's steps";
  // Ending deletes the record file, as the next check shows, while the documents behind the link
  // keep their text.
  next.end(steps());
  EXPECT_FALSE(fs::exists(record::record_file(dir_.path())));
  documents_untouched();
}

}  // namespace
