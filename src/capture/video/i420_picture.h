#pragma once
// A frame in the encoder's own picture format, I420 (a full-size luma plane,
// then two quarter-size chroma planes): 1.5 bytes a pixel against the
// captured BGRA's 4. A step keeps the frames that wait for its encoder in
// this form, so that they give their capture buffer back at once.

#include <cstdint>
#include <vector>

#include "platform/capture_stream.h"

namespace zembro_lib::recorder::encoder {

// BGRA (libyuv's "ARGB" in memory order) into I420 planes of the frame's
// size: BT.601 in studio range, as FFmpeg's own conversion makes it, with
// the processor's vector unit on one thread (FFmpeg's converter needed about
// twice the time, spread over a thread per processor). False for a frame
// without pixels or one libyuv refuses.
bool bgra_to_i420(const platform::SampleBuffer& frame, std::uint8_t* y, int y_stride, std::uint8_t* u, int u_stride,
                  std::uint8_t* v, int v_stride);

struct I420Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t display_time = 0;    // ns on the steady clock, the frame's own
  std::vector<std::uint8_t> planes;  // Y, then U, then V; each row without padding

  // The frame converted as the encoder converts it; empty when it has no pixels.
  static I420Picture from(const platform::SampleBuffer& frame);

  bool empty() const { return planes.empty(); }
  std::uint32_t chroma_width() const { return (width + 1) / 2; }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }
  const std::uint8_t* y() const { return planes.data(); }
  const std::uint8_t* u() const { return y() + std::size_t(width) * height; }
  const std::uint8_t* v() const { return u() + std::size_t(chroma_width()) * chroma_height(); }
};

}  // namespace zembro_lib::recorder::encoder
