// The per-step encoder: the bit rate, real MPEG-4 files read back by
// ffprobe, the removal of short files and the event of each outcome.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/text.h"

#include "capture/video/encoder.h"
#include "capture/video/encoder_slots.h"
#include "capture/video/mp4_mend.h"
#include "capture/video/video_memory.h"
#include "support/file_text.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/recorder_support.h"
#include "support/temp_dir.h"

namespace {

using namespace recorder_test;
using capture::CaptureMode;
using capture::EncodeFrame;
using capture::Finish;
using ::testing::Contains;
namespace video_memory = zembro_lib::recorder::video_memory;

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
  const std::string text = test_support::command_output(
      "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_packets -show_entries format=duration "
      "-of json '" + file.string() + "' 2>/dev/null");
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

// The top-level boxes of an MPEG-4 file, in file order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& file) {
  const std::string bytes = test_support::file_text(file);
  std::vector<std::string> boxes;
  const auto number = [&](std::size_t at, int width) {
    std::uint64_t n = 0;
    for (int i = 0; i < width; ++i) n = (n << 8) | std::uint8_t(bytes[at + std::size_t(i)]);
    return n;
  };
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = number(at, 4);
    if (size == 1 && at + 16 <= bytes.size()) size = number(at + 8, 8);
    if (size == 0) size = bytes.size() - at;
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// Where the index stands: before the frames, so that a player need not wait for the last byte.
bool fast_start(const std::filesystem::path& file) {
  const auto boxes = top_level_boxes(file);
  const auto moov = std::ranges::find(boxes, "moov"), mdat = std::ranges::find(boxes, "mdat");
  return !boxes.empty() && boxes.front() == "ftyp" && moov != boxes.end() && mdat != boxes.end() && moov < mdat &&
         std::ranges::count(boxes, "moof") == 0;
}

struct Timing {
  std::string time_base;
  std::string frame_rate;
  std::vector<double> frame_times;  // of the decoded frames, as a player shows them
  std::string complaints;           // of ffmpeg reading the whole file
};

Timing timing(const std::filesystem::path& file) {
  const std::string quoted = "'" + file.string() + "'";
  Timing t;
  const auto stream = nlohmann::json::parse(
      test_support::command_output("ffprobe -v error -select_streams v:0 -show_entries stream=time_base,r_frame_rate "
                                   "-of json " + quoted + " 2>/dev/null"),
      nullptr, false);
  if (!stream.is_discarded() && stream.contains("streams") && !stream["streams"].empty()) {
    t.time_base = stream["streams"][0].value("time_base", "");
    t.frame_rate = stream["streams"][0].value("r_frame_rate", "");
  }
  std::istringstream times(test_support::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + quoted + " 2>/dev/null"));
  for (std::string line; std::getline(times, line);)
    if (!line.empty()) t.frame_times.push_back(std::stod(line));
  t.complaints = test_support::command_output("ffmpeg -nostdin -v error -i " + quoted + " -f null - 2>&1");
  return t;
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

  // Runs one step's encoder thread over frames at the given times (ns from
  // an origin that is not zero), `pause` apart in real time. The encoder
  // takes frames in real time and drops one that comes while too many wait,
  // so each frame goes only once the one before has been let go of (kept
  // converted until the encoder opens, converted into its queue, or not
  // taken): a frame is lost only should encoding these small frames lag
  // behind by the whole queue (0.4 s of them).
  void run_step(std::uint32_t step, const std::vector<std::uint64_t>& times,
                std::chrono::nanoseconds pause = std::chrono::nanoseconds(kFrameNs), std::uint32_t width = 320,
                std::uint32_t height = 240) {
    auto [sender, receiver] = capture::encoder_channel();
    auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path(), step, width, height);
    std::uint32_t number = 2;
    for (const std::uint64_t time : times) {
      const std::uint64_t t = 5'000'000'000ull + time;
      auto frame = fake::solid_sample(width, height, t, static_cast<std::uint8_t>(number * 3));
      auto let_go = watch_release(frame);
      sender.send(EncodeFrame{std::move(frame), t, step, number++, width, height, CaptureMode::Video});
      let_go.wait_for(60s);
      std::this_thread::sleep_for(pause);  // the gap in real time is what the test sends
    }
    sender.send(Finish{});
    EXPECT_TRUE(thread.join());
  }

  // Ready once every holder of the frame's pixels has let go of them.
  static std::future<void> watch_release(zembro_lib::platform::SampleBuffer& frame) {
    auto released = std::make_shared<std::promise<void>>();
    auto let_go = released->get_future();
    frame.owner = std::shared_ptr<const void>(frame.owner.get(),
                                              [pixels = frame.owner, released](const void*) { released->set_value(); });
    return let_go;
  }

  // `count` frames 1/60 s apart from zero.
  static std::vector<std::uint64_t> frames_at_60(int count) {
    std::vector<std::uint64_t> times;
    for (int i = 0; i < count; ++i) times.push_back(i * 1'000'000'000ull / 60);
    return times;
  }

  std::filesystem::path file(std::uint32_t step) const { return dir_.path() / (std::to_string(step) + ".mp4"); }

  targets_test::TempDir dir_;
};

TEST_F(VideoEncoderThread, TwoSecondsOfFramesBecomeAnH264FileOfTwoSeconds) {
  run_step(5, frames_at_60(121));  // frames at 0 .. 2 s
  const Probe p = probe(file(5));
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  // Every frame is kept, and the file never runs past its last frame.
  EXPECT_EQ(p.frames, 121);
  EXPECT_GE(p.duration, 2.0);
  EXPECT_LE(p.duration, 2.0 + 2.0 / 60);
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

// Frames at the capture's pace, and at the pace of a screen too large to
// keep it (4K), where frames come late and capture times are missed: the
// file is fast-start, starts at 0, keeps every frame at its place on the
// capture's grid and is read as the capture's rate without a complaint.
TEST_F(VideoEncoderThread, StepVideosAreFastStartAndTimedAsCaptured) {
  std::vector<std::uint64_t> slow;  // grid places with a few ms of lateness each
  std::vector<std::int64_t> slow_places;
  for (std::int64_t place = 0, n = 0; place <= 150; place += 1 + (n * 7) % 9, ++n) {
    slow_places.push_back(place);
    slow.push_back(std::uint64_t(place) * 1'000'000'000ull / 60 + std::uint64_t((n * 3) % 7) * 1'000'000ull);
  }
  std::vector<std::int64_t> every_place(91);
  for (std::size_t i = 0; i < every_place.size(); ++i) every_place[i] = std::int64_t(i);
  const struct {
    const char* pace;
    std::vector<std::uint64_t> times;
    std::vector<std::int64_t> places;  // where each frame is shown, in frames of the capture
  } cases[] = {{"60 frames a second", frames_at_60(91), every_place}, {"late and missed frames", slow, slow_places}};
  std::uint32_t step = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pace);
    run_step(step, c.times);
    const auto video = file(step);
    EXPECT_TRUE(fast_start(video)) << testing::PrintToString(top_level_boxes(video));
    const Timing t = timing(video);
    EXPECT_EQ(t.complaints, "");
    EXPECT_EQ(t.frame_rate, "60/1");
    EXPECT_EQ(t.time_base, "1/15360");  // the 60 a second grid, as the MPEG-4 muxer keeps it
    ASSERT_EQ(t.frame_times.size(), c.places.size());
    for (std::size_t i = 0; i < c.places.size(); ++i)
      EXPECT_NEAR(t.frame_times[i], double(c.places[i]) / 60, 1e-4) << "frame " << i;
    ++step;
  }
}

TEST_F(VideoEncoderThread, FilesShorterThanOneSecondAreRemovedAndStillAnnounced) {
  // The rule reads the times of the frames handed over, whichever the
  // encoder had to drop; an encoder opens only for frames that span a second.
  const auto slowly = std::chrono::milliseconds(20);
  const struct {
    std::vector<std::uint64_t> times;
    const char* line;
  } cases[] = {{{0, 250'000'000, 500'000'000}, "Video duration (0.50s) is less than 1 second, no file made"},
               {{0}, "Video duration (0.00s) is less than 1 second, no file made"}};
  std::uint32_t step = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    run_step(step, c.times, slowly);
    EXPECT_FALSE(std::filesystem::exists(file(step)));
    EXPECT_THAT(logs_.lines(), Contains(c.line));
    EXPECT_EQ(events_.count(video_converted(step)), 1u);
    ++step;
  }
  // Exactly one second of frames stays.
  run_step(9, {0, 500'000'000, 1'000'000'000}, slowly);
  EXPECT_TRUE(std::filesystem::exists(file(9)));
  EXPECT_EQ(events_.count(video_converted(9)), 1u);
  EXPECT_EQ(logs_.count_starting_with("Encoder initialized for step: "), 1u);
}

// The encoder opens before a second only when the frames that wait for it
// fill their budget: for a full-HD screen at 60 frames a second that is a
// sixth of a second of them, while a small window's frames wait the whole
// second.
TEST_F(VideoEncoderThread, AnEncoderOpensEarlyOnlyForFramesThatFillTheirBudget) {
  const struct {
    std::uint32_t width, height;
    bool opens;
    const char* line;
  } cases[] = {{320, 240, false, "Video duration (0.75s) is less than 1 second, no file made"},
               {1920, 1080, true, "Video duration (0.75s) is less than 1 second, removing file"}};
  std::uint32_t step = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_EQ(std::size_t(c.width) * c.height * 3 / 2 * 46 > video_memory::held_frames_budget, c.opens);
    const std::size_t opened = logs_.count_starting_with("Encoder initialized for step: ");
    run_step(step, frames_at_60(46), std::chrono::nanoseconds(kFrameNs), c.width, c.height);  // 0 .. 0.75 s
    EXPECT_EQ(logs_.count_starting_with("Encoder initialized for step: ") - opened, c.opens ? 1u : 0u);
    EXPECT_THAT(logs_.lines(), Contains(c.line));
    EXPECT_FALSE(std::filesystem::exists(file(step)));
    EXPECT_EQ(events_.count(video_converted(step)), 1u);
    ++step;
  }
}

TEST_F(VideoEncoderThread, FramesTakenOneByOneKeepTheirTimesAndTheLastLastsAsTheOneBefore) {
  namespace encoder = zembro_lib::recorder::encoder;
  auto made = encoder::VideoEncoder::init(320, 240, file(8), 8);
  ASSERT_TRUE(made) << made.error();
  encoder::VideoEncoder video = std::move(made).value();
  // Frames at 0, 0.5, 1 and 2 s (from an origin that is not zero), each
  // queued once the encoder can take it.
  for (const std::uint64_t t : {0ull, 500'000'000ull, 1'000'000'000ull, 2'000'000'000ull}) {
    wait_until([&] { return video.is_ready_for_more_media_data(); }, 20s);
    video.queue_frame(fake::solid_sample(320, 240, 7'000'000'000ull + t, 40));
  }
  video.finish();
  const Probe p = probe(file(8));
  EXPECT_EQ(p.frames, 4);
  EXPECT_NEAR(p.duration, 3.0, 1e-3);  // the last frame lasts as long as the gap before it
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
  EXPECT_FALSE(std::filesystem::exists(file(3)));  // no unplayable file left behind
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

// The encoder is made at the step's first Video frame: a step without one
// never tries, and a step whose encoder cannot be made is announced as
// failed once, its frames taken and let go of until the step ends.
TEST_F(VideoEncoderThread, EncoderThatCannotBeMadeIsTriedOnlyForVideoAndAnnouncedOnce) {
  for (const bool with_video : {false, true}) {
    SCOPED_TRACE(with_video ? "with video frames" : "without video frames");
    const std::size_t events_before = events_.events().size();
    const std::size_t failures_before = logs_.count_starting_with("Failed to create video encoder: ");
    auto [sender, receiver] = capture::encoder_channel();
    auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path() / "missing", 6, 64, 48);
    sender.send(EncodeFrame{fake::solid_sample(64, 48, 1), 1, 6, 2, 64, 48, CaptureMode::Screenshot});
    for (std::uint32_t n = 3; with_video && n < 6; ++n) {
      const std::uint64_t t = n * 500'000'000ull;  // a second in all: the encoder is tried
      EXPECT_TRUE(sender.send(EncodeFrame{fake::solid_sample(64, 48, t), t, 6, n, 64, 48, CaptureMode::Video}));
    }
    sender.send(Finish{});
    EXPECT_TRUE(thread.join());
    EXPECT_EQ(logs_.count_starting_with("Failed to create video encoder: ") - failures_before, with_video ? 1u : 0u);
    const auto events = events_.events();
    const std::vector<Event> announced(events.begin() + std::ptrdiff_t(events_before), events.end());
    const std::vector<Event> failed{{"step_updated", R"({"step_num":6,"video_status":"error"})"}};
    EXPECT_EQ(announced, with_video ? failed : std::vector<Event>{});
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
  }
}

// More steps with video than encoders fit in their budget: the later
// step's encoder opens once an earlier one is done, and the step still gets
// its whole video. A step in line keeps taking its frames, letting go of
// their capture buffers at once, so that the stream never runs out of them
// meanwhile.
TEST_F(VideoEncoderThread, StepsBeyondTheOpenEncodersWaitTheirTurnAndKeepTheirVideos) {
  auto& slots = capture::encoder_slots();
  ASSERT_EQ(slots.open_count(), 0u);
  // An earlier step's encoder, as large as the whole budget, is open.
  std::optional<capture::EncoderSlots::Slot> earlier(slots.acquire(0, slots.budget()));
  // Named, not a structured binding: the lambda below captures the sender.
  auto channel = capture::encoder_channel();
  auto& sender = channel.first;
  auto& receiver = channel.second;
  auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path(), 1, 64, 48);
  // Sends a frame and answers when its pixels are let go of.
  auto send_frame = [&](std::uint64_t t) {
    t += 5'000'000'000ull;
    auto frame = fake::solid_sample(64, 48, t, std::uint8_t(t / kFrameNs));
    auto let_go = watch_release(frame);
    sender.send(EncodeFrame{std::move(frame), t, 1, 2, 64, 48, CaptureMode::Video});
    return let_go;
  };
  // Two frames a second apart: enough for the encoder to open, were there room.
  for (const std::uint64_t t : {0ull, 1'000'000'000ull})
    EXPECT_EQ(send_frame(t).wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(wait_until([&] { return slots.waiting() == 1; }));
  for (std::uint64_t n = 1; n <= 30; ++n)
    EXPECT_EQ(send_frame(1'000'000'000ull + n * kFrameNs).wait_for(60s), std::future_status::ready) << n;
  EXPECT_EQ(logs_.count_starting_with("Encoder initialized for step: 1"), 0u);
  earlier.reset();
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("Encoder initialized for step: 1") > 0; }));
  sender.send(Finish{});
  EXPECT_TRUE(thread.join());
  EXPECT_EQ(slots.open_count(), 0u);
  EXPECT_EQ(slots.waiting(), 0u);
  EXPECT_EQ(events_.events(), std::vector<Event>{video_converted(1)});
  EXPECT_EQ(probe(file(1)).frames, 2 + 30) << "every frame that waited";
}

// Frames of random pixels, which no encoder makes small.
zembro_lib::platform::SampleBuffer noise_sample(std::uint32_t width, std::uint32_t height,
                                               std::uint64_t display_time, std::mt19937& random) {
  auto frame = fake::solid_sample(width, height, display_time);
  auto* pixels = const_cast<std::uint8_t*>(frame.pixels);
  for (std::size_t i = 0; i < std::size_t(width) * height * 4; ++i) pixels[i] = std::uint8_t(random());
  return frame;
}

// The reading end of a pipe of one page, opened before anything writes.
class SmallPipe {
 public:
  explicit SmallPipe(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) fcntl(fd_, F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    if (reading_.joinable()) reading_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool opened() const { return fd_ >= 0; }
  std::size_t unread() const {
    int n = 0;
    return ioctl(fd_, FIONREAD, &n) == 0 ? std::size_t(n) : 0;
  }
  // Takes what is there now.
  void empty() const {
    for (char bytes[4096]; read(fd_, bytes, sizeof bytes) > 0;) {
    }
  }
  // From now on reads, on a thread of its own, to the end (every writer gone).
  void read_to_end() {
    if (fd_ < 0 || reading_.joinable()) return;
    reading_ = std::thread([fd = fd_] {
      pollfd wait{fd, POLLIN, 0};
      for (char bytes[65536]; poll(&wait, 1, -1) > 0;)
        if (read(fd, bytes, sizeof bytes) == 0) return;
    });
  }

 private:
  int fd_ = -1;
  std::thread reading_;
};

TEST_F(VideoEncoderThread, FramesArrivingWhileTheEncoderIsBusyAreDroppedNotWaitedFor) {
  namespace encoder = zembro_lib::recorder::encoder;
  // The writing thread is held up where it writes: the video's journal is
  // a pipe of one page that is not read, and the first second's fragment
  // (megabytes of noise) does not fit in it.
  const auto part = file(7);
  SmallPipe journal(encoder::journal_path(part));
  ASSERT_TRUE(journal.opened());
  auto made = encoder::VideoEncoder::init(640, 480, part, 7);
  ASSERT_TRUE(made) << made.error();
  encoder::VideoEncoder video = std::move(made).value();
  // However the test ends, the pipe is read before the writer is let go of.
  struct ReadAtExit {
    SmallPipe& pipe;
    ~ReadAtExit() { pipe.read_to_end(); }
  } read_at_exit{journal};
  journal.empty();  // the file's header, if written yet
  // Until the fragment comes each frame is handed over once the encoder can
  // take it; after that the few that may wait are taken, the rest dropped
  // at once (a caller held up here would never see the pipe read).
  // Those waiting hold no captured pixels: they wait converted.
  std::mt19937 random(11);
  int taken = 0, refused = 0, pixels_held = 0;
  for (int n = 0; n < 5000 && refused < 30; ++n) {
    ASSERT_TRUE(wait_until([&] { return video.is_ready_for_more_media_data() || journal.unread() > 0; }, 60s));
    const bool ready = video.is_ready_for_more_media_data();
    auto frame = noise_sample(640, 480, 5'000'000'000ull + n * kFrameNs, random);
    const std::weak_ptr<const void> pixels = frame.owner;
    video.queue_frame(std::move(frame));
    (ready ? taken : refused) += 1;
    pixels_held += !pixels.expired();
  }
  ASSERT_EQ(refused, 30);
  EXPECT_EQ(pixels_held, 0);
  journal.read_to_end();
  video.finish();
  const Probe p = probe(part);
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.frames, taken);
}

TEST_F(VideoEncoderThread, AVideoThatCannotBeFinishedIsAnnouncedAsFailedAndLeavesNoFile) {
  test_support::LogCapture logs;
  auto [sender, receiver] = capture::encoder_channel();
  const auto folder = dir_.path() / "steps";
  std::filesystem::create_directories(folder);
  auto thread = capture::spawn_encoder_thread(std::move(receiver), folder, 5, 64, 48);
  for (std::uint32_t n = 0; n < 3; ++n) {
    const std::uint64_t t = 5'000'000'000ull + n * 700'000'000ull;  // 1.4 s in all
    sender.send(EncodeFrame{fake::solid_sample(64, 48, t, std::uint8_t(n)), t, 5, n + 2, 64, 48, CaptureMode::Video});
    std::this_thread::sleep_for(20ms);  // frames apart in real time, as run_step sends them
  }
  // The step folder goes away before the step ends (a cache cleaner, a full
  // disk), once the video is being written into it.
  // (The file is made, private, before the writer opens it: its opening is the sign.)
  ASSERT_TRUE(wait_until([&] { return logs.count_starting_with("Encoder initialized for step: 5") > 0; }));
  ASSERT_TRUE(std::filesystem::exists(folder / ".5.mp4.part"));
  std::filesystem::rename(folder, dir_.path() / "moved");
  std::ofstream(folder) << "not a folder";
  sender.send(Finish{});
  EXPECT_TRUE(thread.join());
  EXPECT_EQ(events_.events(), (std::vector<Event>{{"step_updated", R"({"step_num":5,"video_status":"error"})"}}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "moved" / "5.mp4"));
}

TEST_F(VideoEncoderThread, AFinishedVideoAppearsUnderItsNameOnlyWhenWhole) {
  auto [sender, receiver] = capture::encoder_channel();
  auto thread = capture::spawn_encoder_thread(std::move(receiver), dir_.path(), 6, 64, 48);
  for (std::uint32_t n = 0; n < 3; ++n) {
    const std::uint64_t t = 5'000'000'000ull + n * 700'000'000ull;
    sender.send(EncodeFrame{fake::solid_sample(64, 48, t, std::uint8_t(n)), t, 6, n + 2, 64, 48, CaptureMode::Video});
    std::this_thread::sleep_for(20ms);  // as above
  }
  // Written meanwhile, but not under the step's name.
  EXPECT_TRUE(wait_until([&] { return logs_.count_starting_with("Encoder initialized for step: 6") > 0; }));
  EXPECT_FALSE(std::filesystem::exists(file(6)));
  sender.send(Finish{});
  EXPECT_TRUE(thread.join());
  EXPECT_EQ(events_.events(), std::vector<Event>{video_converted(6)});
  EXPECT_EQ(probe(file(6)).codec, "h264");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"6.mp4"});
}

// At the finish the journal is completed before the file's own second
// pass (which moves its index to the front): a kill during that pass
// leaves a journal that holds every frame, not only the whole seconds; a
// kill once the journal is gone leaves the whole file, mended as well.
TEST_F(VideoEncoderThread, AKillDuringTheFinishLeavesEveryFrameToMend) {
  namespace encoder = zembro_lib::recorder::encoder;
  const auto part = dir_.path() / ".9.mp4.part";
  auto made = encoder::VideoEncoder::init(64, 48, part, 9);
  ASSERT_TRUE(made) << made.error();
  encoder::VideoEncoder video = std::move(made).value();
  // A second name for the journal keeps what the writer wrote in it once it removes its own.
  const auto kept = dir_.path() / "journal.mp4";
  std::filesystem::create_hard_link(encoder::journal_path(part), kept);
  constexpr int kFrames = 100;  // a whole second's fragment and most of another
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_TRUE(wait_until([&] { return video.is_ready_for_more_media_data(); }));
    video.queue_frame(fake::solid_sample(64, 48, 5'000'000'000ull + std::uint64_t(n) * kFrameNs, std::uint8_t(n)));
  }
  video.finish();
  ASSERT_FALSE(video.failed());
  EXPECT_EQ(probe(part).frames, kFrames);
  EXPECT_FALSE(std::filesystem::exists(encoder::journal_path(part)));
  const auto mended = encoder::mend(kept, file(9));
  ASSERT_TRUE(mended) << mended.error();
  EXPECT_NEAR(mended.value(), double(kFrames - 1) / 60, 1e-3);
  EXPECT_EQ(probe(file(9)).frames, kFrames);
  EXPECT_EQ(timing(file(9)).frame_times, timing(part).frame_times);
  // Killed after the journal went, before the file got its name: mended from the file itself, the same.
  ASSERT_TRUE(encoder::mend(part, file(10)));
  EXPECT_TRUE(fast_start(file(10)));
  EXPECT_EQ(timing(file(10)).frame_times, timing(part).frame_times);
}

}  // namespace

namespace {

std::size_t occurrences(const std::string& bytes, const std::string& word) {
  std::size_t n = 0;
  for (auto at = bytes.find(word); at != std::string::npos; at = bytes.find(word, at + 1)) ++n;
  return n;
}

TEST_F(VideoEncoderThread, AVideoCutOffWhileWrittenIsMendedAsFarAsItsWholeSeconds) {
  namespace encoder = zembro_lib::recorder::encoder;
  const auto part = dir_.path() / ".4.mp4.part";
  auto made = encoder::VideoEncoder::init(64, 48, part, 4);
  ASSERT_TRUE(made) << made.error();
  encoder::VideoEncoder video = std::move(made).value();
  // Frames until three one-second fragments of its journal are on disk, as a kill would find it.
  const auto journal = encoder::journal_path(part);
  std::string on_disk;
  for (std::uint32_t n = 0; n < 600 && occurrences(on_disk, "moof") < 3; ++n) {
    ASSERT_TRUE(wait_until([&] { return video.is_ready_for_more_media_data(); }));
    video.queue_frame(fake::solid_sample(64, 48, 5'000'000'000ull + n * kFrameNs, std::uint8_t(n)));
    on_disk = test_support::file_text(journal);
  }
  ASSERT_GE(occurrences(on_disk, "moof"), 3u) << "the writer keeps its fragments in memory";
  EXPECT_EQ(std::filesystem::status(journal).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Cut in the middle of the last fragment, as a power loss might leave it.
  const auto cut = dir_.path() / ".5.mp4.part";
  std::ofstream(cut, std::ios::binary) << on_disk.substr(0, on_disk.size() - 40);

  const auto mended = encoder::mend(cut, file(5));
  ASSERT_TRUE(mended) << mended.error();
  EXPECT_GE(mended.value(), 1.9);  // the two whole fragments at least
  const Probe p = probe(file(5));
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.width, 64);
  EXPECT_GE(p.frames, 110);
  EXPECT_NEAR(p.duration, mended.value(), 0.1);
  // An ordinary fast-start file, timed as the finished one would have been:
  // from 0, a frame each 1/60 s (the cut may have taken a frame shown just
  // before the last, whose turn in the file came after it).
  EXPECT_TRUE(fast_start(file(5))) << testing::PrintToString(top_level_boxes(file(5)));
  const Timing t = timing(file(5));
  EXPECT_EQ(t.complaints, "");
  EXPECT_EQ(t.frame_rate, "60/1");
  EXPECT_EQ(t.time_base, "1/15360");
  ASSERT_EQ(t.frame_times.size(), std::size_t(p.frames));
  for (std::size_t i = 0; i + 3 < t.frame_times.size(); ++i)
    EXPECT_NEAR(t.frame_times[i], double(i) / 60, 1e-4) << "frame " << i;
  EXPECT_LE(t.frame_times.back(), double(t.frame_times.size()) / 60 + 1e-4);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".5.mp4.mending"));

  // A writer let go of in the process (finished or not) leaves no journal.
  { encoder::VideoEncoder let_go = std::move(video); }
  EXPECT_FALSE(std::filesystem::exists(journal));

  // Nothing whole in it: no file, and the reason.
  std::ofstream(cut, std::ios::binary) << on_disk.substr(0, 24);
  const auto nothing = encoder::mend(cut, file(6));
  EXPECT_FALSE(nothing);
  EXPECT_FALSE(std::filesystem::exists(file(6)));
}

}  // namespace
