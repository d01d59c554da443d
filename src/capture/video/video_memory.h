#pragma once
// What the video path may hold in memory, in bytes, whatever the size of the
// screen: a 3840 x 2160 frame is four times a full-HD one, so a count of
// frames or encoders that suits full HD holds four times as much at 4K.
// Besides the capture stream's buffers (platform/capture_stream.h) it is
// held in three places, each with a budget of its own:
//
// - the frames that wait for a step's encoder (all steps together), kept in
//   the encoder's picture format out of the capture stream's buffers while
//   the encoder opens, waits for its turn, or is busy;
// - each open encoder's queue of converted frames (mp4_writer.cpp);
// - the encoders open at once, by what an H.264 encoder of that size holds.
//
// Together with the capture stream's buffers these keep the whole video
// path of one full-screen step below what ffmpeg's own grabber and encoder
// hold with the same encoder settings, at full HD and at 4K alike.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zembro_lib::recorder::video_memory {

// 32 MiB: 10 full-HD frames (a sixth of a second at 60 a second), 2 at 4K.
inline constexpr std::size_t held_frames_budget = std::size_t(32) << 20;
// 12 MiB a queue: 4 full-HD frames; never fewer than 2. The frames a queue
// cannot take wait with their step, in the budget above.
inline constexpr std::size_t converted_queue_budget = std::size_t(12) << 20;
// Two full-HD encoders: one for the step being recorded and one for the step
// before while it finishes its file. An encoder larger than the whole budget
// (a 4K screen's) opens only while no other is open.
inline constexpr std::size_t open_encoders_budget = std::size_t(256) << 20;

// A frame of that size in the encoder's picture format (I420).
constexpr std::size_t picture_bytes(std::uint32_t width, std::uint32_t height) {
  return std::size_t(width) * height + 2 * (std::size_t(width + 1) / 2) * (std::size_t(height + 1) / 2);
}

// What an H.264 encoder of the step's frame size holds while open (libx264
// with the writer's settings, `encoder_options` in mp4_writer.h): measured
// at 63 bytes a pixel at 1920 x 1080 and 77 at 3840 x 2160 (its reference
// and look-ahead pictures, several planes each).
constexpr std::size_t encoder_bytes(std::uint32_t width, std::uint32_t height) {
  return std::size_t(width) * height * 80;
}

// How many frames of `frame_bytes` fit in `budget`, never fewer than `at_least`.
constexpr std::size_t frames_within(std::size_t budget, std::size_t frame_bytes, std::size_t at_least) {
  const std::size_t fit = frame_bytes ? budget / frame_bytes : at_least;
  return fit > at_least ? fit : at_least;
}

// Bytes taken from a budget and given back, with the most ever held at once.
class Gauge {
 public:
  explicit Gauge(std::size_t budget) : budget_(budget) {}
  // Takes `bytes` when they fit in what is left; false, taking nothing, else.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t budget() const { return budget_; }
  std::size_t held() const { return held_.load(); }
  std::size_t peak() const { return peak_.load(); }
  void reset_peak() { peak_.store(held_.load()); }

 private:
  const std::size_t budget_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

// The frames that wait for the steps' encoders, every recording's.
Gauge& held_frames();

}  // namespace zembro_lib::recorder::video_memory
