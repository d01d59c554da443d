/*
 * Decodes preview texts back into pixels for the capture-target tests. decode_preview undoes the
 * Base64 and then the WebP encoding into an RgbaFrame, and records whether the WebP was lossless.
 * pixel points at one RGBA pixel of such a frame.
 */
#pragma once
// Helpers of the capture-target tests: log capture and preview decoding.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>
#include <webp/decode.h>

#include "framework/log.h"
#include "support/log_capture.h"
#include "platform/rgba_frame.h"

namespace targets_test {

using LogCapture = test_support::LogCapture;

// A preview text decoded back: Base64, then WebP. Absent when either fails.
struct DecodedPreview {
  // This is true only when libwebp reports the lossless format (2). It is false for lossy or mixed
  // images.
  bool lossless = false;
  zembro_lib::platform::RgbaFrame frame;
};

inline std::optional<DecodedPreview> decode_preview(const std::string& text) {
  // Decoded Base64 is never longer than its text, so a buffer of the text's length is enough. size
  // then receives the real length.
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(size);
  WebPBitstreamFeatures features;
  // The features are read only for the format flag. A header that libwebp rejects ends the decode
  // with no value.
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  int w = 0, h = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
  if (!rgba) return std::nullopt;
  DecodedPreview d;
  d.lossless = features.format == 2;
  d.frame.width = static_cast<std::uint32_t>(w);
  d.frame.height = static_cast<std::uint32_t>(h);
  // The width*height*4 bytes are copied out of libwebp's buffer before WebPFree releases it.
  d.frame.pixels.assign(rgba, rgba + std::size_t(w) * h * 4);
  WebPFree(rgba);
  return d;
}

// Pixels are row-major with 4 bytes each. For example, x=2, y=1 in a 10-wide frame is at byte
// (1*10+2)*4 = 48. Nothing checks bounds, so keeping x and y inside the frame is up to the caller.
inline const std::uint8_t* pixel(const zembro_lib::platform::RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
  return f.pixels.data() + (std::size_t(y) * f.width + x) * 4;
}

}  // namespace targets_test
