#pragma once
// The capture stream: frames of one screen rectangle at up to a given rate,
// for the video path.
//
// On X11: a thread of the stream reads the crop rectangle of the root window
// with MIT-SHM into shared-memory segments of a small pool, paced by the
// steady clock; the pointer is drawn in from the XFixes cursor image and each
// mouse press (XInput2 raw events) gets a short ring around it. A frame owns
// its segment until its last holder lets go; while every segment is held the
// stream drops new frames instead of growing. The crop rectangle is taken in
// root coordinates (all displays); the part outside the root is left out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace zembro_lib::platform {

// One captured frame. Copies share the pixels; the pixels live until the
// last copy is gone.
struct SampleBuffer {
  std::uint32_t width = 0;   // 0 with height 0 when the frame carries no pixels
  std::uint32_t height = 0;
  std::size_t stride = 0;    // bytes per row
  const std::uint8_t* pixels = nullptr;  // B G R A, 8 bits each; the A byte is not meaningful (opaque)
  std::uint64_t display_time = 0;        // presentation time, ns on the steady clock
  std::shared_ptr<const void> owner;     // keeps `pixels` alive
};

struct CaptureArea {
  double x = 0, y = 0, width = 0, height = 0;  // points, global display coordinates
};

struct CaptureOptions {
  std::uint32_t fps = 60;
  bool show_cursor = true;
  bool show_highlight = true;           // a ring around each press
  std::optional<std::uint32_t> target;  // none: the main display
  std::optional<CaptureArea> crop_area;
  bool output_bgra = true;              // the one pixel type there is
  bool output_as_captured = true;       // not scaled to a preset size
  std::vector<std::uint32_t> excluded_targets;
};

// Debug texts for the log: Area { origin: Point { x: 1.0, y: 2.0 }, size: Size { width: 3.0, height: 4.0 } }
// and Options { fps: 60, show_cursor: true, ... }.
std::string debug_text(const CaptureArea& area);
std::string debug_text(const CaptureOptions& options);

// The frame size for a crop of `width` x `height` points: an odd side is
// first increased by one, multiplied by the whole-number scale factor, and
// then cut to an even number of pixels.
std::pair<std::uint32_t, std::uint32_t> frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t scale);

// The most frames a stream holds at once, its fixed pool of buffers, in
// bytes whatever the frame size: the one being read, its own queue, the
// frame thread's, the one an encoder converts, and those that reach a step
// while its encoder thread is busy (the step keeps converted copies, not
// these buffers). 32 MiB: four full-HD frames; never fewer than two, one
// read while the other is converted (a 4K pool holds two, 63 MiB).
inline constexpr std::size_t capture_stream_pool_bytes = std::size_t(32) << 20;
constexpr std::size_t capture_stream_pool_size(std::size_t frame_bytes) {
  const std::size_t fit = frame_bytes ? capture_stream_pool_bytes / frame_bytes : 2;
  return fit > 2 ? fit : 2;
}

struct CaptureStats {
  std::uint64_t delivered = 0;  // frames handed to the reader
  std::uint64_t dropped = 0;    // frame times missed or without a free buffer
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual void start() = 0;
  // Waits for the next frame; fails once the stream is stopped or its source
  // has closed (frames still queued at that point are dropped).
  virtual utils::Result<SampleBuffer> next_frame() = 0;
  // While paused the stream reads nothing and costs no processor time;
  // frames queued at either switch are dropped, so the first frame after a
  // resume is read after it.
  virtual void set_paused(bool paused) = 0;
  virtual void stop() = 0;
  virtual CaptureStats stats() const = 0;
};

inline constexpr const char* capture_not_supported = "Screen capturing is not supported";
inline constexpr const char* capture_not_permitted = "Permission to capture the screen is not granted";

class CaptureStreamFactory {
 public:
  virtual ~CaptureStreamFactory() = default;
  // A built, not yet started stream, or one of the two texts above.
  virtual utils::Result<std::unique_ptr<CaptureStream>> build(const CaptureOptions& options) = 0;
};

// The system's, or the fake a test installed (fake/fake_guard.h).
CaptureStreamFactory& capture_stream_factory();

}  // namespace zembro_lib::platform
