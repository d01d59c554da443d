// The per-step encoder: the bit rate, real MPEG-4 files read back by
// ffprobe, the removal of short files and the event of each outcome.

#include <cstdio>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/text.h"

#include "recorder/encoder.h"
#include "support/recorder_support.h"
#include "support/temp_dir.h"

namespace {

using namespace recorder_test;
using capture::CaptureMode;
using capture::EncodeFrame;
using capture::Finish;
using ::testing::Contains;

constexpr std::uint64_t kFrameNs = 1'000'000'000ull / 60;

struct Probe {
  std::string codec;
  int width = 0;
  int height = 0;
  int frames = 0;
  double duration = 0;
};

// What ffprobe reads from the file; the codec is empty when it reads nothing.
Probe probe(const std::filesystem::path& file) {
  const std::string command = "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,nb_read_packets -show_entries format=duration "
                              "-of json '" + file.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
  }
  Probe p;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return p;
  const auto& s = json["streams"][0];
  p.codec = s.value("codec_name", "");
  p.width = s.value("width", 0);
  p.height = s.value("height", 0);
  p.frames = std::stoi(s.value("nb_read_packets", "0"));
  p.duration = std::stod(json["format"].value("duration", "0"));
  return p;
}

TEST(VideoBitrate, GrowsWithThePixelCountFromTwelveMegabits) {
  const struct {
    std::uint32_t width, height;
    float bitrate;
  } cases[] = {{1920, 1080, 26000000.0f}, {3840, 2160, 68000000.0f}, {0, 0, 12000000.0f}, {960, 540, 15500000.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(zembro_lib::recorder::encoder::average_bitrate(c.width, c.height), c.bitrate);
  }
  EXPECT_EQ(zembro_lib::utils::text::debug_float(26000000.0f), "26000000.0");
  EXPECT_EQ(zembro_lib::utils::text::debug_float(1000000.5f), "1000000.5");
}

class VideoEncoderThread : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    set_handle();
  }

  // Runs one step's encoder thread over `frames` frames 1/60 s apart, sent
  // at the pace a capture would (the encoder takes frames in real time).
  void run_step(std::uint32_t step, int frames, std::uint32_t width = 320, std::uint32_t height = 240) {
    auto [sender, receiver] = capture::encoder_channel();
    auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path(), step, width, height);
    for (int i = 0; i < frames; ++i) {
      const std::uint64_t t = 5'000'000'000ull + i * 1'000'000'000ull / 60;  // not from zero
      sender.send(EncodeFrame{fake::solid_sample(width, height, t, static_cast<std::uint8_t>(i * 3)), t, step,
                              static_cast<std::uint32_t>(i + 2), width, height, CaptureMode::Video});
      std::this_thread::sleep_for(std::chrono::nanoseconds(kFrameNs));
    }
    sender.send(Finish{});
    EXPECT_TRUE(thread.join());
  }

  std::filesystem::path file(std::uint32_t step) const { return dir_.path() / (std::to_string(step) + ".mp4"); }

  targets_test::TempDir dir_;
};

TEST_F(VideoEncoderThread, TwoSecondsOfFramesBecomeAnH264FileOfTwoSeconds) {
  run_step(5, 121);  // frames at 0 .. 2 s
  const Probe p = probe(file(5));
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  // Real time: a frame that comes while the encoder is still busy is lost.
  EXPECT_GE(p.frames, 100);
  EXPECT_LE(p.frames, 121);
  EXPECT_NEAR(p.duration, 2.0, 1.0 / 60 + 1e-3);
  EXPECT_EQ(events_.events(), std::vector<Event>{video_converted(5)});
  for (const char* line : {"Spawning encoder thread for step: 5", "Before path", "After path", "After dst",
                           "After writer", "After assistant", "After copy_mut", "After insert width",
                           "After insert height", "Bitrate is 12518519.0", "After input", "Before add_input",
                           "After add_input", "After start_writing", "Encoder initialized for step: 5",
                           "Received encode frame message : step[5] frame[2] m[Video], 320x240",
                           "Encoder thread marked as finishing for step: 5",
                           "Receiver is empty, ready to break loop for encoder, step 5", "Finishing encoder for step: 5",
                           "Before mark as finished", "After end_session_at_src_time", "After mark as finished",
                           "After finish writing", "Encoder for step 5 finished", "Encoder finished for step 5",
                           "Emitted message [step_updated]: \"{\\\"step_num\\\":5,\\\"video_status\\\":\\\"converted\\\"}\""})
    EXPECT_THAT(logs_.lines(), Contains(line));
}

TEST_F(VideoEncoderThread, FilesShorterThanOneSecondAreRemovedAndStillAnnounced) {
  const struct {
    int frames;
    const char* line;
  } cases[] = {{31, "Video duration (0.50s) is less than 1 second, removing file"},
               {1, "Video duration (0.00s) is less than 1 second, removing file"}};
  std::uint32_t step = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    run_step(step, c.frames);
    EXPECT_FALSE(std::filesystem::exists(file(step)));
    EXPECT_THAT(logs_.lines(), Contains(c.line));
    EXPECT_EQ(events_.count(video_converted(step)), 1u);
    ++step;
  }
  // Exactly one second of frames stays.
  run_step(9, 61);
  EXPECT_TRUE(std::filesystem::exists(file(9)));
  EXPECT_EQ(events_.count(video_converted(9)), 1u);
}

TEST_F(VideoEncoderThread, StepWithoutVideoFramesGetsNoFileFinishAndNoEvent) {
  auto [sender, receiver] = capture::encoder_channel();
  auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path(), 3, 64, 48);
  // A Screenshot-mode frame and one without pixels are not encoded.
  sender.send(EncodeFrame{fake::solid_sample(64, 48, 1), 1, 3, 2, 64, 48, CaptureMode::Screenshot});
  sender.send(EncodeFrame{{}, 2, 3, 3, 0, 0, CaptureMode::Video});
  sender.send(Finish{});
  EXPECT_TRUE(thread.join());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_THAT(logs_.lines(), Contains("Received encode frame message : step[3] frame[2] m[Screenshot], 64x48"));
  EXPECT_EQ(logs_.count_starting_with("Finishing encoder for step"), 0u);
  EXPECT_EQ(logs_.count_starting_with("Before mark as finished"), 0u);
}

TEST_F(VideoEncoderThread, ClosedChannelEndsTheStepAsAFinishWould) {
  auto [sender, receiver] = capture::encoder_channel();
  auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path(), 4, 64, 48);
  sender.send(EncodeFrame{fake::solid_sample(64, 48, 10), 10, 4, 2, 64, 48, CaptureMode::Video});
  sender.close();
  EXPECT_TRUE(thread.join());
  EXPECT_THAT(logs_.lines(), Contains("Error reading encoder messages, step 4, err: RecvError"));
  EXPECT_EQ(events_.events(), std::vector<Event>{video_converted(4)});
}

TEST_F(VideoEncoderThread, EncoderThatCannotBeMadeSendsNothingAndRefusesFrames) {
  auto [sender, receiver] = capture::encoder_channel();
  auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path() / "missing", 6, 64, 48);
  EXPECT_TRUE(thread.join());
  EXPECT_EQ(logs_.count_starting_with("Failed to create video encoder: "), 1u);
  EXPECT_FALSE(sender.send(Finish{}));  // the thread's end took the receiving end with it
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(VideoEncoderThread, FramesArrivingWhileTheEncoderIsBusyAreDroppedNotWaitedFor) {
  namespace encoder = zembro_lib::recorder::encoder;
  auto made = encoder::VideoEncoder::init(1920, 1080, file(7), 7);
  ASSERT_TRUE(made) << made.error();
  encoder::VideoEncoder video = std::move(made).value();
  // Thirty full-size frames handed over at once: the encoder keeps the few
  // it can take and drops the rest instead of holding up the caller.
  for (int i = 0; i < 30; ++i) video.queue_frame(fake::solid_sample(1920, 1080, i * kFrameNs, std::uint8_t(i)));
  video.finish();
  const Probe p = probe(file(7));
  EXPECT_EQ(p.codec, "h264");
  EXPECT_GE(p.frames, 1);
  EXPECT_LT(p.frames, 30);
}

}  // namespace
