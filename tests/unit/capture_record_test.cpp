// The record of the capture under way: what it keeps of the steps and the
// pages' uploads, how it survives the process on disk, and that a cut-off
// capture's step files stay until the user chose.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_record.h"
#include "framework/webview/reload_budget.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
namespace record = zembro_lib::capture::capture_record;
using nlohmann::json;

// describe returns this guide unchanged under "guide", and an equal one from a fresh load shows
// that it reached disk.
const json kGuide = {{"id", "g-1"}, {"workspaceId", 7}};

// Step events arrive as JSON text that observe parses, so a payload that is a bare string, not a
// step object, is dropped.
std::string step_event(const json& step) { return step.dump(); }

// Each test gets its own temporary cache folder; steps() is its "zarn" subfolder, where step files
// are looked for.
class CaptureRecordTest : public testing::Test {
 protected:
  fs::path cache() const { return dir_.path(); }
  fs::path steps() const { return dir_.path() / "zarn"; }
  // Writes a step file in binary mode and creates the folder first; the default is four bytes, so
  // an empty string must be passed to get a zero-size placeholder.
  void put(const std::string& name, const std::string& bytes = "RIFF") {
    fs::create_directories(steps());
    std::ofstream(steps() / name, std::ios::binary) << bytes;
  }
  // What the next run of the program finds.
  std::unique_ptr<record::CaptureRecord> next_run() const {
    // A new record that knows only what load reads from the cache folder, so nothing held in
    // memory by the test's own record carries over.
    auto r = std::make_unique<record::CaptureRecord>();
    r->load(cache());
    return r;
  }

  targets_test::TempDir dir_;
};

TEST_F(CaptureRecordTest, KeepsTheStepsAndUploadsAPageNeedsToGoOn) {
  record::CaptureRecord r;
  r.load(cache());
  // Before any begin, describe answers null because there is no capture to tell.
  EXPECT_TRUE(r.describe(steps()).is_null());
  ASSERT_TRUE(r.begin(kGuide, "Editor"));
  // The two numbers come back in describe as capture_target_type and target_id.
  r.started(1, 42);
  r.observe("step_added", step_event({{"step_num", 0}, {"width", 640}, {"height", 480}, {"x", 10.5}, {"y", 20.0},
                                      {"screenshot_status", "converting"}}));
  // An update merges into the step with the same step_num: screenshot_status becomes converted,
  // while x, width and height stay.
  r.observe("step_updated", step_event({{"step_num", 0}, {"screenshot_status", "converted"}}));
  r.observe("step_added", step_event({{"step_num", 1}, {"screenshot_status", "converting"}}));
  // Events other than the step ones are ignored, and a step event whose payload is not an object
  // is dropped, which leaves two steps.
  r.observe("recording", true);                 // not a step
  r.observe("step_added", json("not a record"));  // dropped
  // An upload mark is kept as given under the step's "pages".
  r.note_upload(0, {{"screenshotStatus", "uploaded"}, {"stepId", "s-0"}});
  // A later video update still merges into the step, beside the upload mark already there.
  r.observe("step_updated", step_event({{"step_num", 0}, {"video_status", "converted"}}));

  const json capture = r.describe(steps());
  EXPECT_EQ(capture["guide"], kGuide);
  EXPECT_EQ(capture["name"], "Editor");
  EXPECT_EQ(capture["target"], json({{"capture_target_type", 1}, {"target_id", 42}}));
  EXPECT_EQ(capture["cut_off"], false);
  // Only checked as a non-empty text; its format is not tested.
  EXPECT_FALSE(capture["started"].get<std::string>().empty());
  ASSERT_EQ(capture["steps"].size(), 2u);
  const json& first = capture["steps"][0];
  EXPECT_EQ(first["x"], 10.5);
  EXPECT_EQ(first["screenshot_status"], "converted");
  EXPECT_EQ(first["video_status"], "converted");
  EXPECT_EQ(first["pages"], json({{"screenshotStatus", "uploaded"}, {"stepId", "s-0"}}));
  EXPECT_EQ(capture["steps"][1]["screenshot_status"], "converting");
  // A capture begun in this run is not cut off.
  EXPECT_FALSE(r.cut_off_pending());
}

// A finish the service did not answer leaves the capture held: the next start
// of the same run begins nothing until the user finished or discarded it.
TEST_F(CaptureRecordTest, ACaptureOfThisRunNotEndedKeepsItsRecordFromTheNextBegin) {
  record::CaptureRecord r;
  r.load(cache());
  ASSERT_TRUE(r.begin(kGuide, "Editor"));
  r.observe("step_added", step_event({{"step_num", 0}, {"screenshot_status", "converting"}}));
  r.note_upload(0, {{"screenshotStatus", "error"}});
  // begin refuses while this run's capture has not ended, and the held record stays that of the
  // first guide.
  EXPECT_FALSE(r.begin({{"id", "g-2"}}, "Another"));
  const json capture = r.describe(steps());
  EXPECT_EQ(capture["guide"], kGuide);
  EXPECT_EQ(capture["cut_off"], false);
  ASSERT_EQ(capture["steps"].size(), 1u);
  // The record was on disk before any end, so a fresh load finds it.
  EXPECT_EQ(next_run()->describe(steps())["guide"], kGuide) << "and it is on disk for the next run";

  // Only end lets go of the held capture; after it a new begin succeeds.
  r.end(steps());
  EXPECT_TRUE(r.begin({{"id", "g-2"}}, "Another"));
}

TEST_F(CaptureRecordTest, ACaptureThatDidNotEndIsFoundAtTheNextStartWithItsStepsOnDisk) {
  {
    record::CaptureRecord r;
    r.load(cache());
    ASSERT_TRUE(r.begin(kGuide, "New desktop capture"));
    r.started(0, 3);
    r.observe("step_added", step_event({{"step_num", 0}, {"x", 1.0}, {"y", 2.0}, {"screenshot_status", "converting"}}));
    r.observe("step_added", step_event({{"step_num", 1}, {"x", 3.0}, {"y", 4.0}, {"screenshot_status", "converting"}}));
    r.note_upload(0, {{"screenshotStatus", "uploaded"}, {"stepId", 11}});
    // Killed here: no end.
  }
  // These files are written after the first record is gone, so they are exactly what the next run
  // finds on disk.
  put("0.webp");
  put("1.webp");
  put("1.mp4");
  // An empty image still counts as a step: step 2 has no record, yet it is found from this file.
  put("2.webp", "");              // a placeholder
  // A leftover temporary file is not a step image and adds no step.
  put(".3.webp.part-Ab12Cd", "RI");  // a write that never ended
  // A file not named for a step is ignored.
  put("notes.txt");

  auto next = next_run();
  record::CaptureRecord& r = *next;
  // A record left on disk without an end makes the loaded capture cut off.
  EXPECT_TRUE(r.cut_off_pending());
  const json capture = r.describe(steps());
  EXPECT_EQ(capture["cut_off"], true);
  EXPECT_EQ(capture["guide"], kGuide);
  // There are three steps: 0 and 1 from the record plus their files, and 2 from its image alone;
  // the part file and notes.txt add none.
  ASSERT_EQ(capture["steps"].size(), 3u) << capture.dump();
  EXPECT_EQ(capture["steps"][0]["pages"]["stepId"], 11);
  EXPECT_EQ(capture["steps"][1]["x"], 3.0);  // known from its step record
  // Step 1 has 1.mp4 on disk, so its video counts as converted; step 0 has no video file, so it
  // gets no video_status.
  EXPECT_EQ(capture["steps"][1]["video_status"], "converted");
  EXPECT_FALSE(capture["steps"][0].contains("video_status"));
  // Step 2 is known only by its file name.
  EXPECT_EQ(capture["steps"][2]["step_num"], 2);
  // Every step with an image on disk is told converted, even though its record still said
  // converting.
  for (const auto& step : capture["steps"]) EXPECT_EQ(step["screenshot_status"], "converted");
  // A new capture waits for the choice.
  EXPECT_FALSE(r.begin({{"id", "g-2"}}, "Another"));
  // The refused begin leaves the cut-off capture as it was.
  EXPECT_EQ(r.describe(steps())["guide"], kGuide);
}

TEST_F(CaptureRecordTest, TheFilesStayUntilTheUserChoseAndGoWithTheChoice) {
  {
    record::CaptureRecord r;
    r.load(cache());
    // The record goes out of scope without end and with no steps observed, so the next run knows
    // only of 0.webp.
    ASSERT_TRUE(r.begin(kGuide, "x"));
  }
  put("0.webp");
  auto next = next_run();
  record::CaptureRecord& r = *next;
  ASSERT_TRUE(r.cut_off_pending());
  r.observe("step_added", step_event({{"step_num", 5}}));  // nothing records into a cut-off capture
  // The observed step changed nothing; the one step still comes from the file on disk.
  EXPECT_EQ(r.describe(steps())["steps"].size(), 1u);
  EXPECT_TRUE(fs::exists(steps() / "0.webp"));

  // end, as the user's choice, deletes the record file and the files in the steps folder, but the
  // folder itself stays.
  r.end(steps());
  EXPECT_FALSE(r.cut_off_pending());
  EXPECT_TRUE(r.describe(steps()).is_null());
  EXPECT_FALSE(fs::exists(record::record_file(cache())));
  EXPECT_TRUE(fs::is_empty(steps()));
  // Nothing is left for a later run to find.
  EXPECT_FALSE(next_run()->cut_off_pending());
  EXPECT_TRUE(r.begin({{"id", "g-2"}}, "Next"));
}

TEST_F(CaptureRecordTest, EachStepsPositionReachesTheFileWithinABatchWithoutAStop) {
  record::CaptureRecord r;
  r.load(cache());
  ASSERT_TRUE(r.begin(kGuide, "Editor"));
  r.started(0, 1);
  for (int n = 0; n < 3; ++n)
    r.observe("step_added", step_event({{"step_num", n}, {"width", 1280}, {"height", 720}, {"x", 10.0 * n + 0.5},
                                        {"y", 50.0}, {"screenshot_status", "converting"}}));
  // No stop, no upload mark: the record is found as a kill would leave it, while `r` still runs.
  ASSERT_TRUE(test_support::wait_until([&] {
    // With exceptions off, parsing a partly written file gives a non-object, so the wait keeps
    // polling until a whole record with three steps is there.
    const json kept = json::parse(test_support::file_text(record::record_file(cache())), nullptr, false);
    return kept.is_object() && kept["steps"].size() == 3;
  })) << test_support::file_text(record::record_file(cache()));
  // The image files make the steps found; their positions and sizes come from the record written
  // during the batch.
  for (int n = 0; n < 3; ++n) put(std::to_string(n) + ".webp");
  const json found = next_run()->describe(steps())["steps"];
  ASSERT_EQ(found.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    // x differs per step (0.5, 10.5, 20.5), so a step saved with another step's position fails
    // here.
    EXPECT_EQ(found[n]["x"], 10.0 * n + 0.5) << found.dump();
    EXPECT_EQ(found[n]["y"], 50.0);
    EXPECT_EQ(found[n]["width"], 1280);
    EXPECT_EQ(found[n]["height"], 720);
  }
}

// Marks come from several command tasks at once, and each is answered as
// on disk: a mark written together with others is on disk all the same
// when its call returns, and none is lost to a write of another.
TEST_F(CaptureRecordTest, EveryUploadMarkIsOnDiskWhenItsCallReturnsThoughWrittenTogether) {
  record::CaptureRecord r;
  r.load(cache());
  ASSERT_TRUE(r.begin(kGuide, "Editor"));
  // Four tasks of fifty marks give 200 steps, numbered t*50+i, so no two tasks mark the same step.
  constexpr int kTasks = 4, kEach = 50;
  std::vector<std::thread> tasks;
  std::mutex seen_mutex;
  std::string missing;
  for (int t = 0; t < kTasks; ++t)
    tasks.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int n = t * kEach + i;
        // No step was observed for these numbers; the mark alone puts the step into the record.
        r.note_upload(std::uint32_t(n), {{"screenshotStatus", "uploaded"}, {"stepId", "s-" + std::to_string(n)}});
        // Read back now, while the other tasks go on marking.
        const json kept = json::parse(test_support::file_text(record::record_file(cache())), nullptr, false);
        // A step counts only if the file already holds it with this call's stepId; value() with
        // defaults keeps a step that lacks these keys from throwing.
        const bool there = kept.is_object() && std::any_of(kept["steps"].begin(), kept["steps"].end(), [&](const json& s) {
          return s.value("step_num", -1) == n && s.contains("pages") && s["pages"].value("stepId", "") == "s-" + std::to_string(n);
        });
        if (!there) {
          // Several tasks may append at once, so misses are gathered under a lock.
          std::lock_guard lock(seen_mutex);
          missing += " " + std::to_string(n);
        }
      }
    });
  for (auto& task : tasks) task.join();
  EXPECT_EQ(missing, "") << "marks not on disk when their call returned";
  // With an image for each number, the next run sees all 200 steps, and each still carries its own
  // mark.
  for (int n = 0; n < kTasks * kEach; ++n) put(std::to_string(n) + ".webp");
  const json found = next_run()->describe(steps())["steps"];
  ASSERT_EQ(found.size(), std::size_t(kTasks * kEach));
  for (const json& step : found) EXPECT_EQ(step["pages"]["stepId"], "s-" + std::to_string(step["step_num"].get<int>()));
}

TEST_F(CaptureRecordTest, AStepVideoCutOffUnfinishedIsToldWithItsStep) {
  {
    record::CaptureRecord r;
    r.load(cache());
    ASSERT_TRUE(r.begin(kGuide, "x"));
  }
  put("0.webp");
  put("0.mp4");
  put("1.webp");
  put(".1.mp4.part", "ftyp");  // the video of step 1, its writer killed
  put(".2.mp4.part", "ftyp");  // the current step's: no image yet
  put(".3.mp4.part", "ftyp");  // a whole video beside it counts
  put("3.mp4");
  put(".4.webp.part-x1", "RI");
  const json capture = next_run()->describe(steps());
  // Steps 1 and 2 have only a part video, so their videos are lost; step 3 has a whole 3.mp4
  // beside its part file, and step 4's part file is an image.
  EXPECT_EQ(capture["lost_videos"], json({1, 2})) << capture.dump();
  // Steps come only from whole images (0 and 1); step 2's video is reported in lost_videos even
  // though it has no step.
  ASSERT_EQ(capture["steps"].size(), 2u);
  EXPECT_FALSE(capture["steps"][0].contains("video_lost"));
  // The lost video is also marked on its own step, which then has no video_status.
  EXPECT_EQ(capture["steps"][1]["video_lost"], true);
  EXPECT_FALSE(capture["steps"][1].contains("video_status"));
  // Lost videos do not make the record damaged.
  EXPECT_EQ(capture["damaged"], false);
}

TEST_F(CaptureRecordTest, AStepVideoWholeButNotYetRenamedIsKeptAtTheNextStart) {
  {
    record::CaptureRecord r;
    r.load(cache());
    ASSERT_TRUE(r.begin(kGuide, "x"));
  }
  put("1.webp");
  // Finished (its journal gone) when the kill came, before its renaming.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=duration=2:size=64x48:rate=30 -c:v libx264 -f mp4 '" +
                         (steps() / ".1.mp4.part").string() + "'").c_str()),
            0);
  const json capture = next_run()->describe(steps());
  // A whole video under the part name is not lost: the next run renames it to 1.mp4 and counts it
  // as converted.
  EXPECT_EQ(capture["lost_videos"], json::array()) << capture.dump();
  ASSERT_EQ(capture["steps"].size(), 1u);
  EXPECT_EQ(capture["steps"][0]["video_status"], "converted");
  EXPECT_GT(fs::file_size(steps() / "1.mp4"), 0u);
  EXPECT_FALSE(fs::exists(steps() / ".1.mp4.part"));
}

TEST_F(CaptureRecordTest, ADamagedRecordWithStepsOnDiskIsOfferedAndKeptUntilTheUserChose) {
  // A record cut off in the middle of its text, so it does not parse.
  const std::string damaged = "{\"format\": 1, \"guide\":";
  std::ofstream(record::record_file(cache())) << damaged;
  put("0.webp");
  put("1.webp");
  put("1.mp4");
  put(".2.mp4.part", "ftyp");
  {
    auto next = next_run();
    record::CaptureRecord& r = *next;
    // With step files on disk, a record that does not parse still leaves a capture to offer.
    ASSERT_TRUE(r.cut_off_pending());
    const json capture = r.describe(steps());
    EXPECT_EQ(capture["damaged"], true);
    EXPECT_EQ(capture["cut_off"], true);
    // Nothing is taken from the damaged text: there is no guide, and the steps come from the
    // files.
    EXPECT_TRUE(capture["guide"].is_null());
    EXPECT_EQ(capture["lost_videos"], json({2}));
    ASSERT_EQ(capture["steps"].size(), 2u) << capture.dump();
    // A step known only from its files gets exactly these three keys.
    EXPECT_EQ(capture["steps"][1], json({{"step_num", 1}, {"screenshot_status", "converted"},
                                         {"video_status", "converted"}}));
    EXPECT_FALSE(r.begin({{"id", "g-2"}}, "Another"));
    // A mark with no guide to hold it writes nothing, so the damaged text stays byte for byte.
    r.note_upload(0, {{"screenshotStatus", "uploaded"}});  // no guide to hold it: the file stays as found
    EXPECT_EQ(test_support::file_text(record::record_file(cache())), damaged);
  }
  // Still offered at the next start, nothing removed meanwhile.
  auto next = next_run();
  record::CaptureRecord& r = *next;
  EXPECT_EQ(r.describe(steps())["damaged"], true);
  EXPECT_TRUE(fs::exists(steps() / "0.webp"));

  // Finished as a guide of its own: the record holds that guide from now on.
  const json guide = {{"id", "g-3"}, {"workspaceId", 7}};
  // adopt gives the damaged capture the given guide and succeeds only once.
  ASSERT_TRUE(r.adopt(guide, "Recovered capture"));
  EXPECT_FALSE(r.adopt(guide, "again"));
  r.note_upload(0, {{"screenshotStatus", "uploaded"}, {"stepId", "s-0"}});
  // After adopting, the damaged text is kept as capture.json.damaged in the cache folder.
  EXPECT_EQ(test_support::file_text(cache() / "capture.json.damaged"), damaged);
  auto after = next_run();
  const json adopted = after->describe(steps());
  EXPECT_EQ(adopted["guide"], guide);
  EXPECT_EQ(adopted["damaged"], false);
  // The capture is still cut off after adopting, because it belongs to an earlier run.
  EXPECT_EQ(adopted["cut_off"], true);
  EXPECT_EQ(adopted["steps"][0]["pages"]["stepId"], "s-0");
  after->end(steps());
  EXPECT_TRUE(fs::is_empty(steps()));
  EXPECT_FALSE(next_run()->cut_off_pending());
}

TEST_F(CaptureRecordTest, AWaitingCaptureMovedToAGuideOfItsOwnSendsEveryStepAgain) {
  record::CaptureRecord r;
  r.load(cache());
  // move_to is refused when nothing has been begun.
  EXPECT_FALSE(r.move_to({{"id", "g-2"}}, "Nothing waits"));
  ASSERT_TRUE(r.begin(kGuide, "Editor"));
  r.observe("step_added", step_event({{"step_num", 0}, {"screenshot_status", "converting"}}));
  r.observe("step_updated", step_event({{"step_num", 0}, {"screenshot_status", "converted"}}));
  r.observe("step_added", step_event({{"step_num", 1}, {"screenshot_status", "converted"}}));
  r.note_upload(0, {{"screenshotStatus", "uploaded"}, {"stepId", "s-0"}});
  // Step 0's upload landed in the first guide, while step 1's failed.
  r.note_upload(1, {{"screenshotStatus", "error"}});

  put("0.webp");
  put("1.webp");

  const json own = {{"id", "g-2"}, {"workspaceId", 27}};
  // Moving to another guide drops every upload mark, so each step is sent again to the new guide.
  ASSERT_TRUE(r.move_to(own, "Editor"));
  r.note_upload(1, {{"screenshotStatus", "uploaded"}, {"stepId", "s-1"}});
  // So it stands at the next start too: the new guide, and only what landed there.
  const json moved = next_run()->describe(steps());
  EXPECT_EQ(moved["guide"], own);
  ASSERT_EQ(moved["steps"].size(), 2u) << moved.dump();
  // Step 0's mark from the first guide is gone, but its status is kept.
  EXPECT_FALSE(moved["steps"][0].contains("pages")) << moved.dump();
  EXPECT_EQ(moved["steps"][0]["screenshot_status"], "converted");
  EXPECT_EQ(moved["steps"][1]["pages"], json({{"screenshotStatus", "uploaded"}, {"stepId", "s-1"}}));
}

// Without step files, a record that does not parse is moved aside and no capture is offered.
TEST_F(CaptureRecordTest, ADamagedRecordWithoutStepsIsMovedAsideAndBlocksNothing) {
  std::ofstream(record::record_file(cache())) << "{\"format\": 1, \"guide\":";
  EXPECT_FALSE(next_run()->cut_off_pending());
  EXPECT_FALSE(fs::exists(record::record_file(cache())));
  EXPECT_EQ(test_support::file_text(cache() / "capture.json.damaged"), "{\"format\": 1, \"guide\":");
}

TEST(ReloadBudget, AllowsThreeReloadsWithinAMinuteAndMoreOnceTheyAreOlder) {
  using framework::ReloadBudget;
  ReloadBudget budget;
  const auto t0 = ReloadBudget::Clock::time_point{} + std::chrono::hours(1);
  // take allows at most three reloads within sixty seconds; at 60 s the first take falls out of
  // the window, so one more fits, and a second at that same time is refused.
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(budget.take(t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(budget.take(t0 + std::chrono::seconds(3)));
  EXPECT_FALSE(budget.take(t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(budget.take(t0 + std::chrono::seconds(60)));  // the first is a minute old
  EXPECT_FALSE(budget.take(t0 + std::chrono::seconds(60)));
}

}  // namespace
