/*
 * Test double for the capture library: the test fills the public window, monitor and image fields,
 * and each query hands back a copy under one mutex. solid_frame builds plain RGBA images for the
 * image maps.
 */
#pragma once

#include <map>
#include <mutex>

#include "platform/capture_library.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

// Windows, monitors and images set by the test; a missing image fails.
class FakeCaptureLibrary final : public CaptureLibrary {
 public:
  // Both lists start empty rather than absent, so by default the window server is reachable but
  // shows nothing; setting one to nullopt makes that query report no answer.
  std::optional<std::vector<CaptureWindow>> window_list = std::vector<CaptureWindow>{};
  std::optional<std::vector<CaptureMonitor>> monitor_list = std::vector<CaptureMonitor>{};
  std::map<std::uint32_t, RgbaFrame> window_images;
  std::map<std::uint32_t, RgbaFrame> monitor_images;

  std::optional<std::vector<CaptureWindow>> windows() override {
    std::lock_guard lock(mutex_);
    return window_list;
  }
  std::optional<std::vector<CaptureMonitor>> monitors() override {
    std::lock_guard lock(mutex_);
    return monitor_list;
  }
  utils::Result<RgbaFrame> capture_window(std::uint32_t id) override { return find(window_images, id); }
  utils::Result<RgbaFrame> capture_monitor(std::uint32_t id) override { return find(monitor_images, id); }

 private:
  utils::Result<RgbaFrame> find(const std::map<std::uint32_t, RgbaFrame>& images, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = images.find(id);
    // An id with no stored image fails with "no image", for windows and monitors alike.
    if (it == images.end()) return utils::Error{"no image"};
    return it->second;
  }
  std::mutex mutex_;
};

// A solid image of the given size.
inline RgbaFrame solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                             std::uint8_t a = 255) {
  RgbaFrame frame{width, height, {}};
  // Four bytes per pixel; the width is widened to size_t before multiplying, so the byte count is
  // not computed in 32 bits.
  frame.pixels.resize(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    frame.pixels[i] = r;
    frame.pixels[i + 1] = g;
    frame.pixels[i + 2] = b;
    frame.pixels[i + 3] = a;
  }
  return frame;
}

}  // namespace zembro_lib::platform::fake
