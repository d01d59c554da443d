// The encoder thread of one step: writes the step's Video frames into
// <step>.mp4, removes the file again when its frames span less than a
// second (or when no frame came at all), and tells the pages the step's
// video is done.

#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/video/capture.h"
#include "capture/video/capture_log.h"
#include "capture/video/encoder.h"
#include "capture/step_dto.h"
#include "utils/atomic_file.h"
#include "utils/private_files.h"

namespace zembro_lib::recorder::capture {
namespace {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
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
  utils::private_files::create_empty(partial);  // 0600 before the writer opens it
  auto made = encoder::VideoEncoder::init(width, height, partial, step);
  if (!made) {
    log()->error("Failed to create video encoder: {}", made.error());
    // The frame loop's sends to this step fail from here on; it tells the pages.
    remove_quietly(partial);
    return;
  }
  encoder::VideoEncoder video = std::move(made).value();
  log()->info("Encoder initialized for step: {}", step);

  std::uint32_t message_step = 0;  // the step of the last frame message
  std::optional<std::uint64_t> first_time, last_time;
  bool handed_over = false;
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
    video.queue_frame(std::move(frame.sample_buffer));
    last_time = frame.display_time;
    handed_over = true;
  }
  // Whatever is still queued is let go of, and later sends are refused.
  receiver.reset();
  if (!handed_over) {
    // No video for this step: no finish and no event, and the file begun at
    // set-up (a header, no frames) would never play, so it goes.
    { [[maybe_unused]] const encoder::VideoEncoder unfinished = std::move(video); }
    remove_quietly(partial);
    return;
  }

  log()->info("Finishing encoder for step: {}", message_step);
  video.finish();
  log()->info("Encoder finished for step {}", message_step);
  if (video.failed()) {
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
