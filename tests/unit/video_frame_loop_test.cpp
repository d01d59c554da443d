// The frame thread over a fake capture stream: which frames open steps,
// which reach an encoder and with what numbers, and how a recording ends.

#include <future>
#include <sstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/video/encoder_slots.h"
#include "capture/video/video_memory.h"
#include "support/command_output.h"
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
  // One frame at `time` (ns), handled completely before this returns.
  void frame_at(std::uint64_t time, std::uint32_t width = 64, std::uint32_t height = 48) {
    stream_->push(fake::solid_sample(width, height, time, static_cast<std::uint8_t>(time >> 20)));
    next_time_ = time + 1'000'000'000ull / 60;
    ASSERT_TRUE(stream_->wait_idle());
  }
  // Frames 1/60 s apart that share one buffer of pixels (large frames cost
  // no allocation each), each handed in once every holder of the one before
  // has let go of it, as the capture stream's pool would have it.
  void shared_frames(int n, const std::shared_ptr<std::vector<std::uint8_t>>& pixels, std::uint32_t width,
                     std::uint32_t height) {
    for (int i = 0; i < n; ++i) {
      auto released = std::make_shared<std::promise<void>>();
      auto let_go = released->get_future();
      zembro_lib::platform::SampleBuffer frame;
      frame.width = width;
      frame.height = height;
      frame.stride = std::size_t(width) * 4;
      frame.pixels = pixels->data();
      frame.display_time = next_time_;
      frame.owner = std::shared_ptr<const void>(pixels->data(), [pixels, released](const void*) { released->set_value(); });
      stream_->push(std::move(frame));
      next_time_ += 1'000'000'000ull / 60;
      ASSERT_EQ(let_go.wait_for(60s), std::future_status::ready) << "frame " << i;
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

// The one-second rule counts a step's video from its first Video frame to
// the end of its stretch of them (the first frame of the next step, or of
// the step back out of Video mode), not to its last frame: on a screen too
// large for every frame to be taken, a step's frames come few and late,
// and its video is kept all the same.
TEST_F(VideoFrameLoop, TheOneSecondRuleCountsTheVideosTimeNotItsFrames) {
  constexpr std::uint64_t ms = 1'000'000;
  const struct {
    const char* what;
    std::optional<std::uint64_t> video_off_at;  // back to Screenshot mode then, within the step
    std::uint64_t next_step_at;
    const char* removed_line;  // none: kept
  } cases[] = {
      {"frames over 0.37 s, the next step's first frame 1.2 s after the first", std::nullopt, 1200 * ms, nullptr},
      {"frames over 0.37 s, the next step 0.8 s after", std::nullopt, 800 * ms,
       "Video duration (0.80s) is less than 1 second, no file made"},
      {"frames over 0.37 s, out of Video mode at 0.5 s, the next step at 2 s", 500 * ms, 2000 * ms,
       "Video duration (0.50s) is less than 1 second, no file made"},
  };
  start_loop();
  std::uint32_t step = 0;
  std::uint64_t t = 1'000'000'000ull;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_step_and_mode(step, CaptureMode::Video);
    frame_at(t);  // opens the step
    for (const std::uint64_t at : {10 * ms, 110 * ms, 210 * ms, 380 * ms}) frame_at(t + at);
    if (c.video_off_at) {
      set_step_and_mode(step, CaptureMode::Screenshot);
      frame_at(t + *c.video_off_at + 10 * ms);
    }
    set_step_and_mode(step + 1, CaptureMode::Screenshot);
    frame_at(t + c.next_step_at + 10 * ms);
    step += 2;
    t += 10'000'000'000ull;
  }
  stop_and_end();
  step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(events_.count(video_converted(step)), 1u);
    EXPECT_EQ(std::filesystem::exists(dir_.path() / (std::to_string(step) + ".mp4")), c.removed_line == nullptr);
    if (c.removed_line) {
      EXPECT_THAT(logs_.lines(), Contains(c.removed_line));
    }
    step += 2;
  }
  EXPECT_EQ(logs_.count_starting_with("Encoder initialized for step: "), 1u) << "only for the video kept";
  EXPECT_EQ(std::stoi(test_support::command_output("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                                  "stream=nb_read_packets -of csv=p=0 '" +
                                                  (dir_.path() / "0.mp4").string() + "'")),
            4);
}

// Frames the size of a 4K screen: what waits for the steps' encoders stays
// within its budget in bytes, however many steps have video at once and
// however long their encoders cannot open (another's, as large as the whole
// budget, is open); a step kept waiting keeps frames spread over its time.
TEST_F(VideoFrameLoop, FramesWaitingForEncodersStayWithinTheirBudgetInBytes) {
  namespace video_memory = zembro_lib::recorder::video_memory;
  constexpr std::uint32_t w = 3840, h = 2160;
  auto& held = video_memory::held_frames();
  ASSERT_EQ(held.held(), 0u);
  held.reset_peak();
  auto& slots = capture::encoder_slots();
  std::optional<capture::EncoderSlots::Slot> other(slots.acquire(0, slots.budget()));
  const auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, 90);
  start_loop();
  shared_frames(1, pixels, w, h);  // opens step 0
  set_step_and_mode(0, CaptureMode::Video);
  shared_frames(90, pixels, w, h);  // 1.5 s of video, many times what may wait
  set_step_and_mode(1, CaptureMode::Video);
  shared_frames(30, pixels, w, h);  // half a second more, while step 0 still waits
  EXPECT_LE(held.peak(), video_memory::held_frames_budget);
  EXPECT_GT(held.peak() + video_memory::picture_bytes(w, h), video_memory::held_frames_budget) << "the budget was used";
  EXPECT_EQ(logs_.count_starting_with("Encoder initialized for step: "), 0u);
  EXPECT_EQ(slots.waiting(), 2u);

  other.reset();
  stop_and_end();
  EXPECT_EQ(held.held(), 0u);
  EXPECT_LE(held.peak(), video_memory::held_frames_budget);
  // Step 0's frames were thinned, not cut: they still span most of its 1.5 s.
  const std::string times = test_support::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
      (dir_.path() / "0.mp4").string() + "'");
  double last = 0;
  std::istringstream lines(times);
  for (std::string line; std::getline(lines, line);) last = std::max(last, std::stod(line));
  EXPECT_GE(last, 1.0) << times;
  EXPECT_EQ(events_.count(video_converted(0)), 1u);
  EXPECT_EQ(events_.count(video_converted(1)), 1u);
  EXPECT_THAT(logs_.lines(), Contains("Video duration (0.47s) is less than 1 second, no file made"));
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
