// The encoder thread of one step: writes the step's Video frames into
// <step>.mp4, removes the file again when its frames span less than a
// second, and tells the pages the step's video is done. A step without
// Video frames opens no encoder and gets no file and no event. A step that
// ends within its first few Video frames opens none either: its video would
// be removed as too short anyway, and quick presses with a scroll between
// them would otherwise open and close a full-screen encoder for each.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/video/capture.h"
#include "capture/video/capture_log.h"
#include "capture/video/encoder.h"
#include "capture/video/encoder_slots.h"
#include "capture/step_dto.h"
#include "utils/atomic_file.h"
#include "utils/private_files.h"

namespace zembro_lib::recorder::capture {
namespace {

// Video frames held before the encoder is opened: few enough to leave the
// capture stream buffers, as many as a scroll between quick presses gives.
constexpr std::size_t kFramesBeforeOpen = frames_before_encoder_opens;
constexpr std::uint64_t kShortestVideoNs = 1000000000;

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

// `saw_video` is set once a Video frame of this step has come, so that a
// failure after that point is told to the pages.
void run_encoder(std::optional<EncoderReceiver>& receiver, const std::filesystem::path& folder, std::uint32_t step,
                 std::uint32_t width, std::uint32_t height, bool& saw_video) {
  log()->info("Spawning encoder thread for step: {}", step);
  const std::filesystem::path path = folder / (std::to_string(step) + ".mp4");
  // Written under a temporary name and renamed when whole, so that a crash
  // never leaves a short <step>.mp4.
  const std::filesystem::path partial = utils::atomic_file::temporary_path(path);
  // The encoder is opened at the step's first Video frame: most steps
  // (presses with no scrolling between them) never get one, so they open
  // no encoder and leave no file. Its slot is given back after it.
  std::optional<EncoderSlots::Slot> slot;
  std::optional<encoder::VideoEncoder> video;
  std::vector<EncodeFrame> held;  // Video frames not yet given to an encoder
  std::uint32_t message_step = 0;  // the step of the last frame message
  std::optional<std::uint64_t> first_time, last_time;
  // Opens the encoder and gives it the frames held so far; false when it cannot be opened.
  auto open = [&] {
    slot.emplace(encoder_slots().acquire(step));
    utils::private_files::create_empty(partial);  // 0600 before the writer opens it
    auto made = encoder::VideoEncoder::init(width, height, partial, step);
    if (!made) {
      log()->error("Failed to create video encoder: {}", made.error());
      remove_quietly(partial);
      held.clear();
      drain(*receiver);
      announce_video_failed(message_step);
      return false;
    }
    video.emplace(std::move(made).value());
    log()->info("Encoder initialized for step: {}", step);
    // The held frames are handed over as the encoder takes them: it drops a
    // frame that comes while it is busy, and these came while it was shut.
    for (auto& frame : held) {
      for (int i = 0; i < 2500 && !video->is_ready_for_more_media_data() && !video->failed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      video->queue_frame(std::move(frame.sample_buffer));
    }
    held.clear();
    return true;
  };
  for (;;) {
    EncoderMessage message;
    if (!receiver->recv(message)) {
      log()->error("Error reading encoder messages, step {}, err: {}", message_step, "RecvError");
      break;
    }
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
    if (video) {
      video->queue_frame(std::move(frame.sample_buffer));
      continue;
    }
    held.push_back(std::move(frame));
    if ((held.size() >= kFramesBeforeOpen || *last_time - *first_time >= kShortestVideoNs) && !open()) return;
  }
  // Whatever is still queued is let go of, and later sends are refused.
  receiver.reset();
  if (!video && !held.empty()) {
    // Ended within its first frames: shorter than a video is kept, unless they lie far apart.
    if (*last_time - *first_time < kShortestVideoNs) {
      held.clear();
      log()->info("Video duration ({:.2f}s) is less than 1 second, no file made",
                  static_cast<double>(*last_time - *first_time) / 1000000000.0);
      emit_event(services::step_dto::step_updated_event, services::step_dto::video_converted(message_step).to_text());
      return;
    }
    if (!open()) return;
  }
  if (!video) return;  // no video: no file and no event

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
