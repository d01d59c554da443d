#pragma once
// The video encoder of one step: its frames go into one MPEG-4 file, timed
// from the first appended frame's presentation time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture_stream.h"
#include "capture/video/mp4_writer.h"
#include "utils/result.h"

namespace zembro_lib::recorder::encoder {

// Average bit rate in bits per second, in 32-bit floats: 12 Mbit/s plus
// 14 Mbit/s per 1920 x 1080 pixels.
float average_bitrate(std::uint32_t width, std::uint32_t height);

class VideoEncoder {
 public:
  // An encoder whose file has been started; fails with a short text.
  static utils::Result<VideoEncoder> init(std::uint32_t width, std::uint32_t height, std::filesystem::path path,
                                          std::uint32_t step);
  VideoEncoder(VideoEncoder&&) noexcept = default;
  VideoEncoder& operator=(VideoEncoder&&) noexcept = default;
  ~VideoEncoder() = default;  // an unfinished file is left as it is

  // Whether a frame queued now would be taken.
  bool is_ready_for_more_media_data() const { return writer_->is_ready_for_more_media_data(); }
  // Appends the frame, or drops it at once while the input is not ready.
  void queue_frame(platform::SampleBuffer sample_buffer);
  void queue_frame(I420Picture picture);
  // Ends the file; does nothing when no frame was appended.
  void finish();
  // The file could not be written (disk full, folder gone); known after `finish`.
  bool failed() const { return writer_->status() == WriterStatus::Failed; }

 private:
  VideoEncoder() = default;
  // The frame's time from the session start, which starts at the first appended frame.
  std::uint64_t session_time(std::uint64_t display_time);
  std::optional<std::uint64_t> first_pts_;  // ns
  std::optional<std::uint64_t> last_pts_;
  std::unique_ptr<Mp4Writer> writer_;
  std::shared_ptr<VideoInput> input_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t step_ = 0;
};

}  // namespace zembro_lib::recorder::encoder
