// The encoder thread of one step: writes the step's Video frames into
// <step>.mp4, removes the file again when its frames span less than a
// second, and tells the pages the step's video is done. A step without
// Video frames opens no encoder and gets no file and no event. The encoder
// is opened only once the step's frames span a second, the shortest video
// that is kept: quick presses with a scroll between them would otherwise
// open and close a full-screen encoder (hundreds of megabytes) for each.
// Until then, and while the step waits for an encoder slot, its frames wait
// here in the encoder's own picture format, out of the capture stream's
// buffers, so that none is lost to a full pool.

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
#include "capture/step_dto.h"
#include "utils/allocator.h"
#include "utils/atomic_file.h"
#include "utils/private_files.h"

namespace zembro_lib::recorder::capture {
namespace {

using namespace std::chrono_literals;
using encoder::I420Picture;

constexpr std::uint64_t kShortestVideoNs = 1000000000;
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

// Frames of one step not yet given to its encoder, oldest first.
class WaitingFrames {
 public:
  void push(I420Picture picture) {
    bytes_ += picture.planes.size();
    frames_.push_back(std::move(picture));
  }
  I420Picture pop() {
    I420Picture picture = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= picture.planes.size();
    return picture;
  }
  bool empty() const { return frames_.empty(); }
  // Half the budget held makes a long video likely: worth opening the encoder for.
  bool half_full() const { return bytes_ >= held_frames_budget / 2; }
  bool over_budget() const { return bytes_ >= held_frames_budget; }
  void clear() {
    frames_.clear();
    bytes_ = 0;
  }

 private:
  std::deque<I420Picture> frames_;
  std::size_t bytes_ = 0;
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
  const auto spans_a_video = [&] { return first_time && *last_time - *first_time >= kShortestVideoNs; };
  // Opens the encoder once a slot is had within `patience`. One that cannot
  // be opened sets `failed`, with the step's rest let go of.
  bool failed = false;
  auto open = [&](std::chrono::milliseconds patience) {
    if (!in_line) in_line.emplace(encoder_slots().line_up(step));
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
      if (std::holds_alternative<Finish>(message)) {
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
      if (video && waiting.empty()) {
        video->queue_frame(std::move(frame.sample_buffer));
        continue;
      }
      waiting.push(I420Picture::from(frame.sample_buffer));
      frame.sample_buffer = {};  // its capture buffer is free again
    }
    // Beyond the budget the step waits for its encoder as long as it takes,
    // and the capture stream's pool bounds what comes meanwhile.
    const bool over = waiting.over_budget();
    if (!video && (in_line || spans_a_video() || waiting.half_full())) {
      if (over) open_whenever();
      else open(0ms);
      if (failed) return;
    }
    hand_over(over);
  }
  // Whatever is still queued is let go of, and later sends are refused.
  receiver.reset();
  if (!video && !waiting.empty()) {
    // Ended before its frames spanned a second: shorter than a video is kept.
    if (!spans_a_video()) {
      waiting.clear();
      in_line.reset();
      log()->info("Video duration ({:.2f}s) is less than 1 second, no file made",
                  static_cast<double>(*last_time - *first_time) / 1000000000.0);
      emit_event(services::step_dto::step_updated_event, services::step_dto::video_converted(message_step).to_text());
      return;
    }
    open_whenever();
    if (failed) return;
  }
  if (!video) return;  // no video: no file and no event
  hand_over(true);

  log()->info("Finishing encoder for step: {}", message_step);
  video->finish();
  log()->info("Encoder finished for step {}", message_step);
  if (video->failed()) {
    remove_quietly(partial);
    announce_video_failed(message_step);
    return;
  }

  const double duration = static_cast<double>(*last_time - *first_time) / 1000000000.0;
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
