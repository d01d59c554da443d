/*
 * Converts a captured BGRA frame into an I420 picture that owns its pixels. from() sizes one
 * buffer for all three planes, points y, u and v into it, and has libyuv fill them.
 */
#include "capture/video/i420_picture.h"

#include <libyuv/convert.h>

namespace zembro_lib::recorder::encoder {

bool bgra_to_i420(const platform::SampleBuffer& frame, std::uint8_t* y, int y_stride, std::uint8_t* u, int u_stride,
                  std::uint8_t* v, int v_stride) {
  return frame.pixels && libyuv::ARGBToI420(frame.pixels, int(frame.stride), y, y_stride, u, u_stride, v, v_stride,
                                            int(frame.width), int(frame.height)) == 0;
}

I420Picture I420Picture::from(const platform::SampleBuffer& frame) {
  I420Picture picture;
  if (!frame.pixels || frame.width == 0 || frame.height == 0) return picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.display_time = frame.display_time;
  const std::size_t luma = std::size_t(frame.width) * frame.height;
  const std::size_t chroma = std::size_t(picture.chroma_width()) * picture.chroma_height();
  // A 5 x 3 frame gives 15 luma bytes and two 3 x 2 chroma planes of 6 each, 27 bytes in all; rows
  // carry no padding, so the strides are 5 and 3.
  picture.planes.resize(luma + 2 * chroma);
  std::uint8_t* y = picture.planes.data();
  std::uint8_t* u = y + luma;
  std::uint8_t* v = u + chroma;
  const int cw = int(picture.chroma_width());
  if (!bgra_to_i420(frame, y, int(frame.width), u, cw, v, cw)) return {};
  return picture;
}

}  // namespace zembro_lib::recorder::encoder
