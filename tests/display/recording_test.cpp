// Whole recordings under a real X server: the recording commands with real
// presses and real scrolling (xdotool), and the video-slide shortcut pressed
// for real, each giving step images and step videos whose numbers line up.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/screenshot/screenshot.h"
#include "lib.h"
#include "display/x_test_client.h"
#include "recorder/commands.h"
#include "recorder/video_slide.h"
#include "support/recorder_support.h"
#include "support/x_windows.h"

namespace {

using namespace recorder_test;
namespace screenshot = zembro_lib::services::screenshot;
using ::testing::Contains;
using ::testing::Not;

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

std::set<std::uint32_t> numbered(const std::filesystem::path& folder, const std::string& extension) {
  std::set<std::uint32_t> steps;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == extension) steps.insert(std::stoul(entry.path().stem().string()));
  return steps;
}

// Events the video path's listener has taken whose text has `part`.
std::size_t received(const targets_test::LogCapture& logs, const std::string& part) {
  std::size_t n = 0;
  for (const auto& line : logs.lines())
    n += line.starts_with("Tracker event received - : ") && line.find(part) != std::string::npos;
  return n;
}

std::size_t steps_added(const EventLog& events) {
  std::size_t n = 0;
  for (const auto& e : events.events()) n += e.name == "step_added";
  return n;
}

std::set<std::uint32_t> announced_videos(const EventLog& events) {
  std::set<std::uint32_t> steps;
  for (const auto& e : events.events()) {
    if (e.name != "step_updated") continue;
    const auto record = nlohmann::json::parse(e.payload.get<std::string>());
    if (record.contains("video_status")) steps.insert(record["step_num"].get<std::uint32_t>());
  }
  return steps;
}

// The video of step k joins the image made at the next press under the same
// number: every video has its image, and images are numbered from 0 without gaps.
void expect_numbers_line_up(const std::filesystem::path& folder, const std::set<std::uint32_t>& videos,
                            std::size_t images_expected) {
  // The last image is written by a step thread of its own: give it a moment.
  wait_until([&] { return numbered(folder, ".webp").size() >= images_expected; }, 5s);
  const auto images = numbered(folder, ".webp");
  ASSERT_FALSE(images.empty()) << "the screenshot path wrote no images; video steps " << ::testing::PrintToString(videos);
  EXPECT_EQ(images.size(), images_expected);
  EXPECT_EQ(*images.rbegin() + 1, images.size());
  for (auto k : videos) EXPECT_TRUE(images.contains(k)) << "video " << k << " has no image";
}

class RecordingDisplay : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return home_.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn"; }

  // One recording of a window through the commands: scrolling before the
  // first press, a press, a press, scrolling, a press, stop. The video path
  // makes videos of steps 0 and 2; the screenshot path images 0 to 3.
  void record() {
    targets_test::TestWindow window(c_, {.title = "Recorded window", .x = 300, .y = 200, .width = 800,
                                         .height = 600, .colour = 0x3070c0});
    ASSERT_TRUE(window.managed());
    rect_ = window.rect();
    const std::string inside = std::to_string(rect_.x + 400) + " " + std::to_string(rect_.y + 300);
    std::filesystem::create_directories(folder());
    const framework::App app = framework::App::headless(test_context());

    zembro_lib::recorder::commands::start_recording(app, 1, window.id());
    ASSERT_TRUE(events_.wait_for(recording(true)));
    ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("New step, start new encoder thread (-1 -> 0)"); }));
    // A press makes its image from the screenshot path's newest frame: none before the first.
    ASSERT_TRUE(wait_until(screenshot::has_frame));
    xdotool("mousemove " + inside);

    xdotool("click --repeat 14 --delay 100 5");  // scrolling before the first press: video 0
    ASSERT_TRUE(wait_until([&] { return received(logs_, "ScrollWheel") > 0; }));
    // Presses are held for a while, so the 50 ms poller of the screenshot path sees them too.
    xdotool("mousedown 1 sleep 0.15 mouseup 1");  // press 1: image 0, video step 1
    ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 1; }));
    std::this_thread::sleep_for(500ms);  // no scrolling: no video for step 1
    xdotool("mousedown 1 sleep 0.15 mouseup 1");  // press 2: image 1, video step 2
    ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 2; }));
    const std::size_t scrolls = received(logs_, "ScrollWheel");
    xdotool("click --repeat 14 --delay 100 4");
    ASSERT_TRUE(wait_until([&] { return received(logs_, "ScrollWheel") > scrolls; }));
    xdotool("mousedown 3 sleep 0.15 mouseup 3");  // press 3 (right): image 2, video step 3
    ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 3; }));
    // The screenshot path has taken press 3 before the stop makes the last step.
    ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 3; }));

    zembro_lib::recorder::commands::stop_recording(app);  // the last image: 3
    // The stop answers once the video path has finished its videos too: both paths have stopped.
    EXPECT_EQ(logs_.count_starting_with(">>> Recording stopped"), 2u);
    ASSERT_TRUE(events_.wait_for(recording(false)));
  }

  test_support::TempHome home_;
  targets_test::LogCapture logs_;
  EventLog events_;
  const std::unique_ptr<targets_test::x11::Connection> own_c_ = test_support::open_x_connection();
  targets_test::x11::Connection& c_ = *own_c_;
  targets_test::x11::PixelRect rect_;
};

const std::set<std::uint32_t> scrolled_steps{0, 2};

TEST_F(RecordingDisplay, CommandsRecordAWindowAndScrolledStepsGetTheirVideos) {
  ASSERT_NO_FATAL_FAILURE(record());
  EXPECT_EQ(announced_videos(events_), scrolled_steps);
  // Steps without video frames get no file at all.
  const auto files = numbered(folder(), ".mp4");
  EXPECT_EQ(files, scrolled_steps);
  for (auto k : scrolled_steps) {
    ASSERT_TRUE(files.contains(k));
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                              "-of csv=p=0 '" + (folder() / (std::to_string(k) + ".mp4")).string() + "'";
    FILE* pipe = ::popen(probe.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "h264," + std::to_string(rect_.width) + "," + std::to_string(rect_.height) + "\n");
  }
}

TEST_F(RecordingDisplay, CommandsRecordAWindowAndImagesLineUpWithTheVideos) {
  ASSERT_NO_FATAL_FAILURE(record());
  expect_numbers_line_up(folder(), announced_videos(events_), 4);
}

// The step folder stops taking files half-way through a recording (made
// read-only; as root, whom permission bits do not stop, folders stand where
// the next files go): every step after that is announced as failed, image and video, and
// the stop still ends the recording.
TEST_F(RecordingDisplay, StepsThatCannotBeWrittenAreAnnouncedAsFailedAndTheStopEnds) {
  targets_test::TestWindow window(c_, {.title = "Recorded window", .x = 300, .y = 200, .width = 640,
                                       .height = 480, .colour = 0x30a070});
  ASSERT_TRUE(window.managed());
  const auto rect = window.rect();
  std::filesystem::create_directories(folder());
  const framework::App app = framework::App::headless(test_context());
  auto record = [](const std::string& text) { return Event{"step_updated", text}; };

  zembro_lib::recorder::commands::start_recording(app, 1, window.id());
  ASSERT_TRUE(events_.wait_for(recording(true)));
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("New step, start new encoder thread (-1 -> 0)"); }));
  ASSERT_TRUE(wait_until(screenshot::has_frame));  // press 1 makes an image
  xdotool("mousemove " + std::to_string(rect.x + 300) + " " + std::to_string(rect.y + 200));
  xdotool("mousedown 1 sleep 0.15 mouseup 1");  // image 0, written
  ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 1; }));
  ASSERT_TRUE(events_.wait_for(record(R"({"screenshot_status":"converted","step_num":0})")));

  if (::geteuid() == 0) {
    // A plain file in the folder's place would be moved aside: folders under
    // the names of the files to come take nothing instead.
    for (const char* name : {".1.mp4.part", "1.webp", "2.webp"}) std::filesystem::create_directory(folder() / name);
  } else {
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  xdotool("click --repeat 14 --delay 100 5");  // video of step 1, which cannot be written
  xdotool("mousedown 1 sleep 0.15 mouseup 1");  // image 1, which cannot be written
  ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 2; }));
  ASSERT_TRUE(wait_until([&] { return steps_added(events_) >= 2; }));  // press 2 taken

  const auto stop_began = std::chrono::steady_clock::now();
  zembro_lib::recorder::commands::stop_recording(app);  // the last image, 2, cannot be written either
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 10s);
  ASSERT_TRUE(events_.wait_for(recording(false), 2));
  EXPECT_TRUE(events_.wait_for(record(R"({"step_num":1,"video_status":"error"})")));
  EXPECT_TRUE(events_.wait_for(record(R"({"screenshot_status":"error","step_num":1})")));
  EXPECT_TRUE(events_.wait_for(record(R"({"screenshot_status":"error","step_num":2})")));
  EXPECT_EQ(events_.count(record(R"({"screenshot_status":"converted","step_num":1})")), 0u);
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
}

// Presses a few milliseconds before, at and after each video-slide switch:
// whichever of them the screenshot path counts, both paths number the same
// steps, so every step video lands on a step that has its image, and each
// slide's video on the placeholder that ends it.
TEST_F(RecordingDisplay, PressesAroundSlideSwitchesKeepEveryVideoOnItsStep) {
  targets_test::TestWindow window(c_, {.title = "Recorded window", .x = 300, .y = 200, .width = 640,
                                       .height = 480, .colour = 0x7030c0});
  ASSERT_TRUE(window.managed());
  const auto rect = window.rect();
  std::filesystem::create_directories(folder());
  const framework::App app = framework::App::headless(test_context());
  zembro_lib::recorder::commands::start_recording(app, 1, window.id());
  ASSERT_TRUE(events_.wait_for(recording(true), 2));
  ASSERT_TRUE(wait_until(screenshot::has_frame));
  test_x::Client input;
  input.move({rect.x + 320, rect.y + 240});
  auto press = [&] {
    input.press(1);
    std::this_thread::sleep_for(20ms);
    input.release(1);
  };
  auto toggle = [] { zembro_lib::services::video_slide::toggle_video_slide_recording(); };
  // A press `offset_ms` after the switch (before it when negative).
  auto press_around_switch = [&](int offset_ms) {
    if (offset_ms == 0) {
      std::thread pressing(press);
      toggle();
      pressing.join();
    } else if (offset_ms < 0) {
      press();
      std::this_thread::sleep_for(std::chrono::milliseconds(-offset_ms));
      toggle();
    } else {
      toggle();
      std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
      press();
    }
  };
  const int offsets_ms[] = {-40, -3, 0, 3, 40};
  for (int offset : offsets_ms) {
    SCOPED_TRACE(offset);
    press_around_switch(offset);  // the slide begins
    std::this_thread::sleep_for(1200ms);  // long enough for its video to stay
    press_around_switch(offset);  // and ends
    xdotool("click --repeat 3 --delay 30 5");  // some video for the step after it too
    std::this_thread::sleep_for(300ms);
  }
  zembro_lib::recorder::commands::stop_recording(app);
  ASSERT_TRUE(events_.wait_for(recording(false), 2));
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with(">>> Recording stopped") == 2; }));

  std::set<std::uint32_t> images, slide_ends;
  for (const auto& e : events_.events()) {
    if (e.name != "step_added" && e.name != "step_updated") continue;
    const auto record = nlohmann::json::parse(e.payload.get<std::string>());
    const auto n = record["step_num"].get<std::uint32_t>();
    if (e.name == "step_added") images.insert(n);
    if (record.contains("skip_step") && !record["skip_step"].get<bool>()) slide_ends.insert(n);
  }
  ASSERT_FALSE(images.empty());
  EXPECT_EQ(*images.rbegin() + 1, images.size()) << "numbered with gaps: " << ::testing::PrintToString(images);
  EXPECT_EQ(slide_ends.size(), std::size(offsets_ms));
  const auto videos = announced_videos(events_);
  for (auto k : videos) EXPECT_TRUE(images.contains(k)) << "video " << k << " has no step";
  for (auto k : numbered(folder(), ".mp4")) EXPECT_TRUE(numbered(folder(), ".webp").contains(k)) << k << ".mp4";
  // Each slide ran over a second: its video stays, on the placeholder that ends it.
  for (auto k : slide_ends) {
    EXPECT_TRUE(videos.contains(k)) << "slide ending at " << k;
    EXPECT_TRUE(std::filesystem::exists(folder() / (std::to_string(k) + ".mp4"))) << k;
  }
}

// A recording with the video-slide shortcut pressed twice, through the
// started program (whose global shortcuts are grabbed on the root window).
struct SlideOutcome {
  bool ran = false;
  std::set<std::uint32_t> videos;
  std::set<std::uint32_t> files;
  std::vector<std::string> lines;
};

SlideOutcome record_a_slide(const std::filesystem::path& home) {
  const auto folder = home / "XDG_CACHE_HOME" / "quorvel" / "zarn";
  std::filesystem::create_directories(folder);
  std::optional<targets_test::LogCapture> logs;  // made after start-up, which sends the log to the pages
  EventLog events;
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  targets_test::TestWindow window(c, {.title = "Slide window", .x = 200, .y = 150, .width = 640, .height = 480});
  SlideOutcome out;
  if (!window.managed()) return out;
  zembro_lib::run_with([&](framework::App& app) {
    std::thread([&, app] {
      // Start-up has sent the core's events and the log to the pages; the test takes them back.
      events.install();
      logs.emplace();
      zembro_lib::recorder::commands::start_recording(app, 1, window.id());
      if (wait_until([&] { return logs->count_starting_with("New step, start new encoder thread (-1"); })) {
        std::system("xdotool key --clearmodifiers shift+alt+v");  // on: the slide is video step 1
        wait_until([&] { return logs->count_starting_with("start_video_slide_recording"); });
        std::this_thread::sleep_for(1500ms);  // the slide runs for a while
        std::system("xdotool key --clearmodifiers shift+alt+v");  // off: step 2
        wait_until([&] { return logs->count_starting_with("end_video_slide_recording"); });
        // The slide's step has ended; its encoder finishes the video on a thread of its own.
        wait_until([&] { return announced_videos(events).contains(1); });
        zembro_lib::recorder::commands::stop_recording(app);
        // Both paths have stopped once the stop answers (the video path after its videos).
        out.ran = logs->count_starting_with(">>> Recording stopped") == 2;
      }
      app.exit(0);
    }).detach();
  });
  out.videos = announced_videos(events);
  out.files = numbered(folder, ".mp4");
  if (logs) out.lines = logs->lines();
  return out;
}

TEST(VideoSlideDisplay, ShortcutPressedTwiceMakesOneVideoOfTheSlideStep) {
  test_support::TempHome home;
  const SlideOutcome out = record_a_slide(home.root());
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.videos, std::set<std::uint32_t>{1});
  EXPECT_TRUE(out.files.contains(1));
  // The slide's placeholder took step 0, so the video path moved on to 1.
  EXPECT_THAT(out.lines, Contains("New step, start new encoder thread (0 -> 1)"));
  EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "Emitting video short cut event"), 2);
}

TEST(VideoSlideDisplay, ShortcutPressedTwiceAddsTwoPlaceholderImagesInLine) {
  test_support::TempHome home;
  const SlideOutcome out = record_a_slide(home.root());
  ASSERT_TRUE(out.ran);
  const auto folder = home.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn";
  const auto images = numbered(folder, ".webp");
  // Two placeholders; a last step (2) only when a press was accepted earlier in the process.
  ASSERT_TRUE(images.contains(0) && images.contains(1)) << ::testing::PrintToString(images);
  EXPECT_LE(*images.rbegin(), 2u);
  EXPECT_EQ(std::filesystem::file_size(folder / "0.webp"), 0u);
  EXPECT_EQ(std::filesystem::file_size(folder / "1.webp"), 0u);  // the slide's video 1 joins this one
}

}  // namespace
