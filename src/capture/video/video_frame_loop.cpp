// The frame thread of a recording: takes the capture stream's frames one by
// one, gives every step its own channel and encoder thread, and sends a
// step's frames there while the step is in Video mode.

#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/log.h"
#include "capture/video/capture.h"
#include "capture/video/capture_log.h"
#include "capture/step_counter.h"
#include "platform/target_lookup.h"
#include "utils/allocator.h"

namespace zembro_lib::recorder::capture {
namespace {

struct TargetRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A window first, whatever the target type, then a display; else nothing.
TargetRect target_rect(std::uint32_t target_id) {
  if (const auto window = platform::target_lookup::get_window_by_target_id(target_id))
    return {window->x, window->y, window->width, window->height};
  if (const auto monitor = platform::target_lookup::get_monitor_by_target_id(target_id))
    return {monitor->x, monitor->y, monitor->width, monitor->height};
  return {};
}

// Joins the encoder threads that have already ended, in creation order, so
// that a long recording does not keep one finished thread (its stack) per
// step until it stops.
void join_ended(std::vector<EncoderThread>& encoders) {
  std::erase_if(encoders, [](EncoderThread& encoder) {
    if (!encoder.ended()) return false;
    if (!encoder.join()) log()->error("Failed to join encoder thread");
    return true;
  });
}

}  // namespace

std::unique_ptr<platform::CaptureStream> prepare_recorder(std::uint32_t capture_target_type, std::uint32_t target_id) {
  CaptureState& s = capture_state();
  std::lock_guard type_lock(s.capture_target_type.lock);
  s.capture_target_type.value = capture_target_type;
  std::lock_guard id_lock(s.target_id.lock);
  s.target_id.value = target_id;

  TargetRect rect = target_rect(target_id);
  rect.width &= ~1u;
  log()->info("Target width {} height {}", rect.width, rect.height);

  const platform::CaptureArea area{double(rect.x), double(rect.y), double(rect.width), double(rect.height)};
  log()->info("Crop area {}", platform::debug_text(area));

  platform::CaptureOptions options;
  options.fps = video_frame_rate;
  options.show_cursor = true;
  options.show_highlight = true;
  options.crop_area = area;
  log()->info("Recording options {}", platform::debug_text(options));

  auto stream = platform::capture_stream_factory().build(options);
  if (!stream) {
    log()->error("Problem with building Capturer: {}", stream.error());
    framework::log::flush();
    std::exit(1);
  }
  return std::move(stream).value();
}

void start_capture_frames(std::filesystem::path folder, std::uint32_t capture_target_type, std::uint32_t target_id) {
  std::unique_ptr<platform::CaptureStream> stream = prepare_recorder(capture_target_type, target_id);
  stream->start();

  std::int64_t last_step = -1;  // no step yet
  std::uint32_t frame_counter = 0;
  // Where the current step's video stands: whether its last frame went to
  // it, and else when its last stretch of Video frames ended. The step's
  // video spans to there, however few frames came on the way.
  bool in_video = false;
  std::uint64_t video_until = 0;
  std::uint64_t last_frame_time = 0;
  std::vector<EncoderSender> senders;  // in creation order; the last is the current one
  std::vector<EncoderThread> encoders;
  std::set<std::uint32_t> lost_videos;

  for (;;) {
    // A pause holds the loop here, asleep, with the stream not reading.
    if (if_paused_capture()) {
      stream->set_paused(true);
      wait_while_paused();
      stream->set_paused(false);
    }
    if (if_stop_capture()) {
      if (if_paused_capture()) continue;  // paused between the two tests: wait, don't end
      log()->info("Frames loop ended");
      break;
    }

    auto next = stream->next_frame();
    if (!next) {
      log()->error("Error getting next pixel buffer: {}", nlohmann::json(next.error()).dump());
      break;
    }
    platform::SampleBuffer frame = std::move(next).value();
    if (frame.width == 0 || frame.height == 0) continue;
    last_frame_time = frame.display_time;

    // Step and mode in one read: a press or a slide switch changes both at once.
    const auto at = zembro_lib::capture::step_counter().video_step();
    const std::uint32_t step = at.step;
    if (last_step != std::int64_t(step)) {
      log()->info("New step, start new encoder thread ({} -> {})", last_step, step);
      frame_counter = 1;
      join_ended(encoders);
      auto [sender, receiver] = encoder_channel();
      try {
        encoders.push_back(spawn_encoder_thread(std::move(receiver), folder, step, frame.width, frame.height));
      } catch (const std::system_error& e) {
        // No encoder: the step's sends fail and its frames are dropped.
        log()->error("Failed to start encoder thread: {}", e.what());
      }
      if (last_step != -1 && !senders.empty()) {
        log()->info("Sending finish message to sender");
        senders.back().send(Finish{in_video ? frame.display_time : video_until});
      }
      senders.push_back(std::move(sender));
      last_step = step;
      in_video = false;
      video_until = 0;
      continue;  // the first frame of a step opens its encoder and is not encoded
    }

    if (!at.video) {
      if (std::exchange(in_video, false)) video_until = frame.display_time;
      continue;
    }
    in_video = true;
    ++frame_counter;
    const std::uint64_t display_time = frame.display_time;
    const std::uint32_t width = frame.width, height = frame.height;
    // A refused send (the encoder has ended) drops the frame; the step's video is lost, which the pages hear once.
    if (!senders.back().send(EncodeFrame{std::move(frame), display_time, step, frame_counter, width, height,
                                         CaptureMode::Video}) &&
        lost_videos.insert(step).second)
      announce_video_failed(step);
    log()->info("Sent frame to encoder thread, step[{}], frame[{}]", step, frame_counter);
  }

  // The last step's video runs to the last frame taken.
  if (!senders.empty()) senders.back().send(Finish{in_video ? last_frame_time : video_until});
  for (auto& sender : senders) {
    sender.send(Finish{});
    sender.close();
  }
  const platform::CaptureStats stats = stream->stats();
  log()->info("Capture stream: {} frames delivered, {} frame times missed or without a free buffer", stats.delivered,
              stats.dropped);
  for (auto& encoder : encoders)
    if (!encoder.join()) log()->error("Failed to join encoder thread");
  log()->info(">>> Recording to be stopped");
  stream->stop();
  emit_event("recording", false);
  reset_state();
  utils::allocator::release_free_memory();  // what the step encoders freed
  log()->info(">>> Recording stopped");
}

}  // namespace zembro_lib::recorder::capture
