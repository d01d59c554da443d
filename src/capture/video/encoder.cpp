/*
 * Opens an MPEG-4 writer with one real-time video input sized and rated for the step, starts the
 * file, then appends frames timed from the first one actually appended, dropping any that arrive
 * while the writer is not ready. finish ends the session at the last appended frame and blocks
 * until the writer stops writing.
 */
#include "capture/video/encoder.h"

#include <chrono>
#include <thread>

#include "framework/log.h"
#include "utils/text.h"

namespace zembro_lib::recorder::encoder {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::recorder::encoder");
  return logger;
}

}  // namespace

// 2073600 is 1920 x 1080, so full HD gives 1.0 x 14e6 + 12e6 = 26 Mbit/s, 3840 x 2160 gives 4.0 x
// 14e6 + 12e6 = 68 Mbit/s, and a zero size gets the 12 Mbit/s floor.
float average_bitrate(std::uint32_t width, std::uint32_t height) {
  const float pixels = static_cast<float>(width) * static_cast<float>(height);
  const float share = pixels / 2073600.0f;
  const float extra = share * 14000000.0f;
  return extra + 12000000.0f;
}

utils::Result<VideoEncoder> VideoEncoder::init(std::uint32_t width, std::uint32_t height, std::filesystem::path path,
                                               std::uint32_t step) {
  log()->info("Before path");
  const std::filesystem::path destination = std::move(path);
  log()->info("After path");
  // The path is checked before Mp4Writer::create, so a rejected path never reaches the writer.
  if (!utils::text::is_valid_utf8(destination.native())) return utils::Error{"The video path is not valid UTF-8"};
  // Never relative: a step folder that could not be had must not become the working folder.
  if (!destination.is_absolute() || !destination.has_filename()) return utils::Error{"The video path names no file"};
  log()->info("After dst");

  auto writer = Mp4Writer::create(destination);
  if (!writer) return utils::Error{writer.error()};
  log()->info("After writer");

  const VideoSettings preset = preset_video_settings();
  log()->info("After assistant");
  VideoSettings settings = preset;
  log()->info("After copy_mut");
  // Only the size and bit rate differ from the preset; every other setting is taken as the preset
  // has it.
  settings.width = width;
  log()->info("After insert width");
  settings.height = height;
  log()->info("After insert height");
  const float bitrate = average_bitrate(width, height);
  log()->info("Bitrate is {}", utils::text::debug_float(bitrate));
  settings.average_bit_rate = bitrate;

  auto input = VideoInput::create(settings);
  if (!input) return utils::Error{input.error()};
  input.value()->set_expects_media_data_in_real_time(true);
  log()->info("After input");

  VideoEncoder encoder;
  encoder.writer_ = std::move(writer).value();
  encoder.input_ = input.value();
  encoder.width_ = width;
  encoder.height_ = height;
  encoder.step_ = step;
  if (encoder.writer_->can_add_input(*encoder.input_)) {
    log()->info("Before add_input");
    if (auto added = encoder.writer_->add_input(encoder.input_); !added) return utils::Error{added.error()};
    log()->info("After add_input");
  }
  // A file whose header cannot be written would never become a video.
  if (auto started = encoder.writer_->start_writing(); !started) return utils::Error{started.error()};
  log()->info("After start_writing");
  return encoder;
}

// The first call pins the origin, so times start at 0: frames at 5.0 s and 5.5 s give 0 and
// 500000000 ns, while last_pts_ keeps the newest for finish.
std::uint64_t VideoEncoder::session_time(std::uint64_t display_time) {
  if (!first_pts_) first_pts_ = display_time;
  last_pts_ = display_time;
  return display_time - *first_pts_;
}

void VideoEncoder::queue_frame(platform::SampleBuffer sample_buffer) {
  if (!writer_->is_ready_for_more_media_data()) return;  // real time: dropped, never waited for
  // Timed only after the ready check, so a dropped frame never sets the origin or the end.
  const std::uint64_t time = session_time(sample_buffer.display_time);
  writer_->append(std::move(sample_buffer), time);
}

void VideoEncoder::queue_frame(I420Picture picture) {
  if (!writer_->is_ready_for_more_media_data()) return;
  const std::uint64_t time = session_time(picture.display_time);
  writer_->append(std::move(picture), time);
}

void VideoEncoder::finish() {
  if (!first_pts_) return;
  log()->info("Before mark as finished");
  // The session ends at the last appended frame's offset: frames from 5.0 s to 7.2 s end it at
  // 2200000000 ns.
  writer_->end_session(last_pts_.value_or(*first_pts_) - *first_pts_);
  log()->info("After end_session_at_src_time");
  writer_->mark_as_finished();
  log()->info("After mark as finished");
  // A poll on status once a second follows, so finish blocks until the writer reports anything but
  // Writing.
  writer_->finish_writing();
  log()->info("After finish writing");
  while (writer_->status() == WriterStatus::Writing) std::this_thread::sleep_for(std::chrono::seconds(1));
  log()->info("Encoder for step {} finished", step_);
}

}  // namespace zembro_lib::recorder::encoder
