// The frame thread over a fake capture stream: which frames open steps,
// which reach an encoder and with what numbers, and how a recording ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/recorder_support.h"
#include "support/temp_dir.h"

namespace {

using namespace recorder_test;
using capture::CaptureMode;
using capture::CaptureStatus;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class VideoFrameLoop : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    set_handle();
    capture::set_capture_status(CaptureStatus::Recording);
  }
  void TearDown() override {
    if (loop_.joinable()) {
      capture::set_capture_status(CaptureStatus::Stopped);
      if (stream_) stream_->close();
      loop_.join();
    }
    VideoPathTest::TearDown();
  }

  void start_loop(std::uint32_t type = 0, std::uint32_t id = 7) {
    loop_ = std::thread(capture::start_capture_frames, dir_.path(), type, id);
    stream_ = streams_.wait_stream();
    ASSERT_NE(stream_, nullptr);
  }

  // Frames 1/60 s apart, each handled completely before the next.
  void frames(int n, std::uint32_t width = 64, std::uint32_t height = 48) {
    for (int i = 0; i < n; ++i) {
      stream_->push(fake::solid_sample(width, height, next_time_, static_cast<std::uint8_t>(next_time_ >> 20)));
      next_time_ += 1'000'000'000ull / 60;
      ASSERT_TRUE(stream_->wait_idle());
    }
  }
  // The loop waits for its next frame: it sees the stop once that frame
  // (one without pixels, so it changes nothing) has come.
  void stop_and_end() {
    capture::set_capture_status(CaptureStatus::Stopped);
    stream_->push(fake::solid_sample(0, 0, next_time_));
    loop_.join();
    stream_ = nullptr;  // released by the loop
  }

  std::vector<std::string> lines_starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : logs_.lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  targets_test::TempDir dir_;
  std::thread loop_;
  fake::FakeCaptureStream* stream_ = nullptr;
  std::uint64_t next_time_ = 1'000'000'000ull;
};

TEST_F(VideoFrameLoop, StepsOpenEncodersWhoseFramesAreNumberedFromTwo) {
  start_loop();
  EXPECT_TRUE(wait_until([&] { return stream_->started(); }));
  frames(1);  // opens step 0
  set_step_and_mode(0, CaptureMode::Video);
  frames(70);  // more than a second of video for step 0

  set_step_and_mode(1, CaptureMode::Screenshot);  // a press: step 1 in Screenshot mode
  frames(5);
  set_step_and_mode(3, CaptureMode::Screenshot);  // two presses between two frames: no step 2
  frames(1);
  set_step_and_mode(3, CaptureMode::Video);  // one scroll: only frame 2 reaches step 3
  frames(1);
  stop_and_end();

  EXPECT_THAT(lines_starting_with("New step, start new encoder thread"),
              ElementsAre("New step, start new encoder thread (-1 -> 0)", "New step, start new encoder thread (0 -> 1)",
                          "New step, start new encoder thread (1 -> 3)"));
  EXPECT_EQ(logs_.count_starting_with("Sending finish message to sender"), 2u);
  // Each encoder thread logs on its own: in no fixed order.
  EXPECT_THAT(lines_starting_with("Spawning encoder thread for step: "),
              UnorderedElementsAre("Spawning encoder thread for step: 0", "Spawning encoder thread for step: 1",
                          "Spawning encoder thread for step: 3"));

  // Step 0: the opening frame is not encoded, the next 70 carry 2 .. 71.
  const auto sent = lines_starting_with("Sent frame to encoder thread, step[0]");
  ASSERT_EQ(sent.size(), 70u);
  EXPECT_EQ(sent.front(), "Sent frame to encoder thread, step[0], frame[2]");
  EXPECT_EQ(sent[1], "Sent frame to encoder thread, step[0], frame[3]");
  EXPECT_EQ(sent.back(), "Sent frame to encoder thread, step[0], frame[71]");
  EXPECT_THAT(logs_.lines(), Contains("Received encode frame message : step[0] frame[71] m[Video], 64x48"));
  EXPECT_THAT(lines_starting_with("Sent frame to encoder thread, step[1]"), IsEmpty());
  EXPECT_THAT(lines_starting_with("Sent frame to encoder thread, step[3]"),
              ElementsAre("Sent frame to encoder thread, step[3], frame[2]"));

  // Step 0 keeps its file; step 1 (Screenshot only) gets no event; step 3
  // is a single frame, removed but announced.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "0.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "3.mp4"));
  const auto events = events_.events();
  EXPECT_EQ(events_.count(video_converted(0)), 1u);
  EXPECT_EQ(events_.count(video_converted(1)), 0u);
  EXPECT_EQ(events_.count(video_converted(3)), 1u);
  EXPECT_EQ(events.back(), recording(false));  // after every encoder has ended

  // Ended in order, and the state is back to its start.
  for (const char* line : {"Frames loop ended", ">>> Recording to be stopped", ">>> Recording stopped"})
    EXPECT_THAT(logs_.lines(), Contains(line));
  EXPECT_TRUE(stream_ == nullptr);
  EXPECT_EQ(status(), CaptureStatus::Stopped);
  EXPECT_EQ(step(), 3u);  // the numbering is the screenshot path's: its next start sets it back
  EXPECT_THAT(logs_.lines(), Contains("Resetting state"));
}

TEST_F(VideoFrameLoop, FramesWithoutPixelsAndAStopBeforeAnyStepMakeNoEncoder) {
  start_loop();
  frames(3, 0, 0);
  stop_and_end();
  EXPECT_EQ(logs_.count_starting_with("New step"), 0u);
  EXPECT_EQ(logs_.count_starting_with("Spawning encoder thread"), 0u);
  EXPECT_EQ(events_.events(), std::vector<Event>{recording(false)});
  EXPECT_EQ(dir_.entries(), 0u);
}

TEST_F(VideoFrameLoop, PauseHoldsTheLoopAndAFailingStreamEndsTheRecording) {
  start_loop();
  frames(1);
  set_step_and_mode(0, CaptureMode::Video);
  capture::pause(true);
  // The loop already waits for a frame: that one is still handled; then the
  // loop sleeps and the stream stops reading.
  stream_->push(fake::solid_sample(64, 48, next_time_ += 16'666'667));
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("Sent frame to encoder thread") == 1; }));
  ASSERT_TRUE(stream_->wait_paused(true));
  stream_->push(fake::solid_sample(64, 48, next_time_ += 16'666'667));  // not read: never taken
  capture::set_capture_status(CaptureStatus::Recording);
  ASSERT_TRUE(stream_->wait_paused(false));
  // The first frame after the resume is one read after it.
  stream_->push(fake::solid_sample(64, 48, next_time_ += 16'666'667));
  ASSERT_TRUE(stream_->wait_idle());
  EXPECT_THAT(lines_starting_with("Sent frame to encoder thread"),
              ElementsAre("Sent frame to encoder thread, step[0], frame[2]",
                          "Sent frame to encoder thread, step[0], frame[3]"));


  stream_->close();
  loop_.join();
  stream_ = nullptr;
  EXPECT_THAT(logs_.lines(), Contains("Error getting next pixel buffer: \"the frame source has closed\""));
  EXPECT_EQ(events_.events().back(), recording(false));
  EXPECT_EQ(status(), CaptureStatus::Stopped);
}

TEST_F(VideoFrameLoop, StopDuringAPauseWakesTheLoopWhichEndsWithoutAFrame) {
  start_loop();
  frames(1);
  capture::pause(true);
  stream_->push(fake::solid_sample(64, 48, next_time_ += 16'666'667));  // the one the loop waits for
  ASSERT_TRUE(stream_->wait_paused(true));
  capture::set_capture_status(CaptureStatus::Stopped);
  loop_.join();
  stream_ = nullptr;  // released by the loop
  EXPECT_THAT(logs_.lines(), Contains("Frames loop ended"));
  EXPECT_EQ(events_.events().back(), recording(false));
}

TEST_F(VideoFrameLoop, TargetRectangleIsAWindowFirstThenAScreen) {
  // A screen whose id is also a window's number takes the window's rectangle.
  targets_.add_window(7, "Editor", "Notes", 1001, 601).x = 40;
  const struct {
    std::uint32_t id;
    const char* size_line;
    const char* crop_line;
  } cases[] = {
      {7, "Target width 1000 height 601",
       "Crop area Area { origin: Point { x: 40.0, y: 0.0 }, size: Size { width: 1000.0, height: 601.0 } }"},
      {8, "Target width 1920 height 1080",
       "Crop area Area { origin: Point { x: 1920.0, y: 0.0 }, size: Size { width: 1920.0, height: 1080.0 } }"},
      {99, "Target width 0 height 0",
       "Crop area Area { origin: Point { x: 0.0, y: 0.0 }, size: Size { width: 0.0, height: 0.0 } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto stream = capture::prepare_recorder(1, c.id);
    ASSERT_NE(stream, nullptr);
    EXPECT_THAT(logs_.lines(), Contains(c.size_line));
    EXPECT_THAT(logs_.lines(), Contains(c.crop_line));
    auto& s = capture::capture_state();
    std::lock_guard type_lock(s.capture_target_type.lock);
    std::lock_guard id_lock(s.target_id.lock);
    EXPECT_EQ(s.capture_target_type.value, 1u);
    EXPECT_EQ(s.target_id.value, c.id);
  }
  const auto options = streams_.options().back();
  EXPECT_EQ(options.fps, 60u);
  EXPECT_TRUE(options.show_cursor && options.show_highlight && options.output_bgra && options.output_as_captured);
  EXPECT_FALSE(options.target.has_value());
  EXPECT_THAT(logs_.lines(),
              Contains("Recording options Options { fps: 60, show_cursor: true, show_highlight: true, target: None, "
                       "crop_area: Some(Area { origin: Point { x: 0.0, y: 0.0 }, size: Size { width: 0.0, height: 0.0 "
                       "} }), output_type: BGRAFrame, output_resolution: Captured, excluded_targets: None }"));
}

TEST_F(VideoFrameLoop, StreamThatCannotBeBuiltEndsTheProgramWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  streams_.failure = zembro_lib::platform::capture_not_permitted;
  EXPECT_EXIT(
      {
        framework::log::forward_to([](const std::string& message, int) { std::fprintf(stderr, "%s\n", message.c_str()); });
        capture::prepare_recorder(0, 7);
      },
      ::testing::ExitedWithCode(1), "Problem with building Capturer: Permission to capture the screen is not granted");
}

TEST(VideoFrameSize, OddSidesGrowByOneThenScaleThenEven) {
  const struct {
    std::uint32_t w, h, scale, fw, fh;
  } cases[] = {{1000, 601, 1, 1000, 602}, {1000, 601, 2, 2000, 1204}, {1920, 1080, 1, 1920, 1080},
               {0, 0, 1, 0, 0},           {1, 1, 3, 6, 6},           {7, 5, 3, 24, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.scale));
    EXPECT_EQ(zembro_lib::platform::frame_size(c.w, c.h, c.scale), std::make_pair(c.fw, c.fh));
  }
}

}  // namespace
