// The encoder thread of one step: writes the step's Video frames into
// <step>.mp4, removes the file again when the step's video spans less than
// a second, and tells the pages the step's video is done. A step without
// Video frames opens no encoder and gets no file and no event. The encoder
// is opened only once the step's frames span a second, the shortest video
// that is kept, or fill what may wait for it over a quarter of a second:
// quick presses with a scroll between them would otherwise open and close a
// full-screen encoder (hundreds of megabytes) for each. Until then, while
// the step waits for its turn and while the encoder is busy, its frames
// wait here in the encoder's own picture format, out of the capture
// stream's buffers, within the budget all steps share (video_memory.h).
// Beyond it, a step whose encoder is not open keeps every other frame, so
// that what it keeps still spans its time; an open one drops the frame, as
// its real-time input does.

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/video/capture.h"
#include "capture/video/capture_log.h"
#include "capture/video/encoder.h"
#include "capture/video/encoder_slots.h"
#include "capture/video/i420_picture.h"
#include "capture/video/video_memory.h"
#include "capture/step_dto.h"
#include "utils/allocator.h"
#include "utils/atomic_file.h"
#include "utils/private_files.h"

namespace zembro_lib::recorder::capture {
namespace {

using namespace std::chrono_literals;
using encoder::I420Picture;

constexpr std::uint64_t kShortestVideoNs = 1000000000;
// Frames that fill what may wait open the encoder early only once they
// span this much: a 4K screen's budget fills with two frames, which a
// press and a scroll in quick succession give.
constexpr std::uint64_t kEarliestOpenNs = 250000000;
// How often a step in line for a slot, or with frames still waiting for
// its encoder, looks again while no new frame comes.
constexpr auto kLookAgain = 10ms;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

// Takes the rest of a step whose video cannot be made, so that its frames
// are let go of at once and the step is announced only once.
void drain(EncoderReceiver& receiver) {
  for (EncoderMessage message; receiver.recv(message);)
    if (std::holds_alternative<Finish>(message)) return;
}

// Frames of one step not yet given to its encoder, oldest first, held in
// the budget that every step's waiting frames share.
class WaitingFrames {
 public:
  WaitingFrames() = default;
  WaitingFrames(const WaitingFrames&) = delete;
  WaitingFrames& operator=(const WaitingFrames&) = delete;
  ~WaitingFrames() { clear(); }

  // Keeps the frame, converted; false when the budget has no room for it.
  bool push(const platform::SampleBuffer& frame) {
    const std::size_t bytes = video_memory::picture_bytes(frame.width, frame.height);
    if (!video_memory::held_frames().try_take(bytes)) return false;
    I420Picture picture = I420Picture::from(frame);
    if (picture.empty()) {
      video_memory::held_frames().give_back(bytes);
      return false;
    }
    frames_.push_back(std::move(picture));
    return true;
  }
  I420Picture pop() {
    I420Picture picture = std::move(frames_.front());
    frames_.pop_front();
    video_memory::held_frames().give_back(picture.planes.size());
    if (frames_.empty()) gap_ = 0;
    return picture;
  }
  bool empty() const { return frames_.empty(); }

  // Whether a frame at `time` comes too soon after the newest kept, once
  // the frames have been thinned.
  bool too_soon(std::uint64_t time) const {
    return gap_ && !frames_.empty() && time - frames_.back().display_time < gap_;
  }
  // Lets go of every other frame, the oldest kept, and from then on keeps
  // frames only as far apart as those left: they still span the step's
  // time, at half the rate. False when there are too few to thin.
  bool thin() {
    if (frames_.size() < 2) return false;
    const std::uint64_t spacing = (frames_.back().display_time - frames_.front().display_time) / (frames_.size() - 1);
    std::deque<I420Picture> kept;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (i % 2 == 0) kept.push_back(std::move(frames_[i]));
      else video_memory::held_frames().give_back(frames_[i].planes.size());
    }
    frames_.swap(kept);
    gap_ = std::max<std::uint64_t>(2 * spacing, 2 * gap_);
    return true;
  }
  void clear() {
    while (!frames_.empty()) pop();
  }

 private:
  std::deque<I420Picture> frames_;
  std::uint64_t gap_ = 0;  // ns; 0 while not thinned
};

// `saw_video` is set once a Video frame of this step has come, so that a
// failure after that point is told to the pages.
void run_encoder(std::optional<EncoderReceiver>& receiver, const std::filesystem::path& folder, std::uint32_t step,
                 std::uint32_t width, std::uint32_t height, bool& saw_video) {
  log()->info("Spawning encoder thread for step: {}", step);
  const std::filesystem::path path = folder / (std::to_string(step) + ".mp4");
  // Written under a temporary name and renamed when whole, so that a crash
  // never leaves a short <step>.mp4.
  const std::filesystem::path partial = utils::atomic_file::temporary_path(path);
  std::optional<EncoderSlots::Place> in_line;
  std::optional<EncoderSlots::Slot> slot;  // given back after the encoder
  std::optional<encoder::VideoEncoder> video;
  WaitingFrames waiting;
  std::uint32_t message_step = 0;  // the step of the last frame message
  std::optional<std::uint64_t> first_time, last_time;
  std::uint64_t video_until = 0;  // from the step's Finish
  std::uint64_t let_go = 0;       // Video frames neither encoded nor kept
  // The step's video runs from its first Video frame to the end of its last
  // stretch of them, whether or not frames came for all of that time.
  const auto span = [&] { return first_time ? std::max(*last_time, video_until) - *first_time : 0; };
  const auto spans_a_video = [&] { return first_time && span() >= kShortestVideoNs; };
  // Opens the encoder once a slot is had within `patience`. One that cannot
  // be opened sets `failed`, with the step's rest let go of.
  bool failed = false;
  auto open = [&](std::chrono::milliseconds patience) {
    if (!in_line) in_line.emplace(encoder_slots().line_up(step, video_memory::encoder_bytes(width, height)));
    auto got = in_line->take(patience);
    if (!got) return;
    in_line.reset();
    slot.emplace(std::move(*got));
    utils::private_files::create_empty(partial);  // 0600 before the writer opens it
    auto made = encoder::VideoEncoder::init(width, height, partial, step);
    if (!made) {
      log()->error("Failed to create video encoder: {}", made.error());
      remove_quietly(partial);
      waiting.clear();
      if (receiver) drain(*receiver);
      announce_video_failed(message_step);
      failed = true;
      return;
    }
    video.emplace(std::move(made).value());
    log()->info("Encoder initialized for step: {}", step);
  };
  auto open_whenever = [&] {
    while (!video && !failed) open(std::chrono::hours(1));
  };
  // Gives the encoder the frames that wait, as it takes them: it drops a
  // frame that comes while it is busy, and these came while it was shut.
  // `patiently` waits for it, else only what it takes at once is given.
  auto hand_over = [&](bool patiently) {
    if (!video || waiting.empty()) return;
    while (!waiting.empty()) {
      for (int i = 0; patiently && i < 2500 && !video->is_ready_for_more_media_data() && !video->failed(); ++i)
        std::this_thread::sleep_for(2ms);
      if (!patiently && !video->is_ready_for_more_media_data()) return;
      video->queue_frame(waiting.pop());
    }
    // The allocator would keep the pictures' room for the rest of the recording.
    utils::allocator::release_free_memory();
  };
  // A Video frame: to the encoder when it takes it at once, else kept. When
  // what may wait is full, the encoder opens now if it can; one that cannot
  // open yet has its frames thinned, an open one lets the frame go.
  auto take = [&](platform::SampleBuffer& frame) {
    if (video && waiting.empty() && video->is_ready_for_more_media_data()) {
      video->queue_frame(std::move(frame));
      return;
    }
    if (waiting.too_soon(frame.display_time) && !video) {
      ++let_go;
      return;
    }
    if (waiting.push(frame)) return;
    if (!video) {
      if (span() >= kEarliestOpenNs) open(0ms);
      if (failed) return;
      hand_over(false);
      if (video && waiting.empty() && video->is_ready_for_more_media_data()) {
        video->queue_frame(std::move(frame));
        return;
      }
      if (waiting.push(frame) || (!video && waiting.thin() && waiting.push(frame))) return;
    }
    ++let_go;
  };
  for (;;) {
    EncoderMessage message;
    const bool looking = in_line || (video && !waiting.empty());
    const auto received = looking ? receiver->recv_for(message, kLookAgain)
                                  : (receiver->recv(message) ? EncoderReceiver::Received::message
                                                             : EncoderReceiver::Received::closed);
    if (received == EncoderReceiver::Received::closed) {
      log()->error("Error reading encoder messages, step {}, err: {}", message_step, "RecvError");
      break;
    }
    if (received == EncoderReceiver::Received::message) {
      if (const auto* finish = std::get_if<Finish>(&message)) {
        video_until = finish->video_until;
        log()->info("Encoder thread marked as finishing for step: {}", step);
        log()->info("Receiver is empty, ready to break loop for encoder, step {}", step);
        break;
      }
      auto& frame = std::get<EncodeFrame>(message);
      message_step = frame.step;
      if (frame.width == 0 || frame.height == 0) continue;
      log()->info("Received encode frame message : step[{}] frame[{}] m[{}], {}x{}", frame.step, frame.frame_number,
                  to_string(frame.mode), frame.width, frame.height);
      if (frame.mode != CaptureMode::Video) continue;
      saw_video = true;
      if (!first_time) first_time = frame.display_time;
      last_time = frame.display_time;
      take(frame.sample_buffer);
      if (failed) return;
      frame.sample_buffer = {};  // its capture buffer is free again
    }
    if (!video && (in_line || spans_a_video())) {
      open(0ms);
      if (failed) return;
    }
    hand_over(false);
  }
  // Whatever is still queued is let go of, and later sends are refused.
  receiver.reset();
  if (!video && saw_video) {
    // Ended before its video spanned a second: shorter than a video is kept.
    if (!spans_a_video()) {
      waiting.clear();
      in_line.reset();
      log()->info("Video duration ({:.2f}s) is less than 1 second, no file made",
                  static_cast<double>(span()) / 1000000000.0);
      emit_event(services::step_dto::step_updated_event, services::step_dto::video_converted(message_step).to_text());
      return;
    }
    if (waiting.empty()) {
      // Every frame of it was let go of while others held what may wait.
      log()->error("No frame of step {}'s video could be kept", message_step);
      in_line.reset();
      announce_video_failed(message_step);
      return;
    }
    open_whenever();
    if (failed) return;
  }
  if (!video) return;  // no video: no file and no event
  hand_over(true);
  if (let_go > 0) log()->info("Video of step {}: {} frames let go of while its encoder was behind", message_step, let_go);

  log()->info("Finishing encoder for step: {}", message_step);
  video->finish();
  log()->info("Encoder finished for step {}", message_step);
  if (video->failed()) {
    remove_quietly(partial);
    announce_video_failed(message_step);
    return;
  }

  const double duration = static_cast<double>(span()) / 1000000000.0;
  if (duration < 1.0) {
    log()->info("Video duration ({:.2f}s) is less than 1 second, removing file", duration);
    std::error_code error;
    std::filesystem::remove(partial, error);
    if (error) log()->error("Failed to remove short video file: Os {{ code: {}, message: {} }}", error.value(),
                            nlohmann::json(error.message()).dump());
  } else {
    try {
      utils::atomic_file::publish(partial, path);
    } catch (const std::exception& e) {
      log()->error("Failed to finish video file: {}", e.what());
      remove_quietly(partial);
      announce_video_failed(message_step);
      return;
    }
  }

  emit_event(services::step_dto::step_updated_event, services::step_dto::video_converted(message_step).to_text());
}

}  // namespace

bool EncoderThread::join() {
  if (thread_.joinable()) thread_.join();
  return !outcome_->failed.load();
}

EncoderThread spawn_encoder_thread(EncoderReceiver receiver, std::filesystem::path folder, std::uint32_t step,
                                   std::uint32_t width, std::uint32_t height) {
  auto outcome = std::make_shared<EncoderThread::Outcome>();
  std::thread thread([receiver = std::optional<EncoderReceiver>(std::move(receiver)), folder = std::move(folder),
                      step, width, height, outcome]() mutable {
    bool saw_video = false;
    try {
      run_encoder(receiver, folder, step, width, height, saw_video);
    } catch (const std::exception& e) {
      outcome->failed.store(true);
      log()->error("Encoder thread for step {} failed: {}", step, e.what());
      if (saw_video) {
        try {
          announce_video_failed(step);
        } catch (const std::exception&) {
        }
      }
    }
    outcome->ended.store(true);
  });
  return EncoderThread(std::move(thread), std::move(outcome));
}

}  // namespace zembro_lib::recorder::capture
