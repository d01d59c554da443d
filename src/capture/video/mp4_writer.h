#pragma once
// An MPEG-4 file with one H.264 video track, written from BGRA frames: each
// is converted to yuv420p (libyuv) on the thread that appends it, and
// encoded (libx264) and muxed (FFmpeg's MP4 muxer) on a thread of its own.
//
// The writer's input is real-time: it takes a frame only while it is ready
// (few enough frames wait for the encoder) and the caller drops the frame
// otherwise, so a slow encoder loses frames instead of holding them.
// Timestamps are the frames' own, relative to the session's start, on the
// grid of the capture's frame rate (its time base), so that a tool reads the
// file at the rate it was captured at, however many frames were missed; each
// packet lasts until the next frame, the last one as long as the one before.
// The finished file is fast-start: its index (`moov`) stands before the
// frames, so that a browser plays it before the last byte has come.
//
// Beside the file, while it is written, a journal of the same packets in
// fragmented MPEG-4 (`journal_path`), a fragment a second: should the process
// die before the file is finished, the journal still holds every second
// before the last, and `mend` (mp4_mend.h) makes the step's file from it. At
// the finish the journal is completed first, then the file's index is moved
// to its front (a second pass over the file, in place, without a copy): a
// kill during that pass leaves a whole journal to mend from. The writer
// removes the journal once the file is whole, or when it lets go of it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/video/capture_types.h"
#include "capture/video/i420_picture.h"
#include "platform/capture_stream.h"
#include "utils/result.h"

namespace zembro_lib::recorder::encoder {

// What the encoder is set up with; the defaults are the preset's.
struct VideoSettings {
  std::string codec = "libx264";
  std::string preset = "veryfast";
  // A fixed, small number of encoder threads: x264's own choice (one and a
  // half frame threads per processor, each with its own pictures and
  // lookahead) held about 400 MB per full-screen encoder on eight
  // processors; four hold about 200 MB, keep well ahead of 60 frames a
  // second and cost no more processor time per frame.
  std::uint32_t threads = 4;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frames a second the capture is paced at: the file's time base is one frame.
  std::uint32_t frame_rate = capture::video_frame_rate;
  float average_bit_rate = 0.0f;  // bits per second
};
VideoSettings preset_video_settings();

// x264's options beside the preset for frames of that size. Its defaults
// (a frame per thread, and the rate control ten frames ahead with a queue of
// its own) hold each of those frames with several planes: 232 MiB at
// 1920 x 1080 and 836 MiB at 3840 x 2160 with four threads. Up to full HD
// each thread encodes a slice of every frame instead, looking five ahead
// (125 MiB); above it, where slices held in step by the slowest lost frames
// on a busy machine, a frame per thread still, five ahead and without the
// queue (613 MiB at 4K). x264 alone took about the same processor time per
// frame with each.
std::string encoder_options(std::uint32_t width, std::uint32_t height);

// The journal written beside `path` ("<path>.journal").
std::filesystem::path journal_path(const std::filesystem::path& path);

// The encoder and the pixel conversion of one track.
class VideoInput {
 public:
  // Fails with "Failed to create asset writer input" and the codec's reason.
  static utils::Result<std::shared_ptr<VideoInput>> create(const VideoSettings& settings);
  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  void set_expects_media_data_in_real_time(bool real_time) { real_time_ = real_time; }
  bool expects_media_data_in_real_time() const { return real_time_; }
  std::uint32_t width() const;
  std::uint32_t height() const;

  struct Codec;

 private:
  explicit VideoInput(std::unique_ptr<Codec> codec);
  friend class Mp4Writer;
  std::unique_ptr<Codec> codec_;
  bool real_time_ = false;
};

enum class WriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3 };

class Mp4Writer {
 public:
  // Opens the file for writing; fails with the muxer's or the file's reason.
  static utils::Result<std::unique_ptr<Mp4Writer>> create(const std::filesystem::path& path);
  // Lets go of the file; a writer that was not finished leaves it incomplete.
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  bool can_add_input(const VideoInput& input) const;
  // Fails with "Failed to add input" and the muxer's reason.
  utils::Result<bool> add_input(std::shared_ptr<VideoInput> input);
  // Writes the file header and starts the writing thread.
  utils::Result<bool> start_writing();

  bool is_ready_for_more_media_data() const;
  // The frame's presentation time in ns relative to the session start. The
  // frame is converted before this returns (about a millisecond at 1920 x
  // 1080) and its pixels let go of.
  void append(platform::SampleBuffer frame, std::uint64_t session_time_ns);
  // The same for a frame converted beforehand.
  void append(I420Picture picture, std::uint64_t session_time_ns);
  // No frame after this time (ns from the session start) is taken.
  void end_session(std::uint64_t session_time_ns);
  // No more frames at all.
  void mark_as_finished();
  // Encodes what is waiting, ends the track and waits until the file is complete.
  void finish_writing();
  WriterStatus status() const;

  struct Muxer;

 private:
  explicit Mp4Writer(std::unique_ptr<Muxer> muxer);
  template <typename Frame>
  void append_frame(Frame frame, std::uint64_t session_time_ns);
  std::unique_ptr<Muxer> muxer_;
};

}  // namespace zembro_lib::recorder::encoder
