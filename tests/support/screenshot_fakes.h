#pragma once
// The in-memory platform for tests of the screenshot path: targets and images
// that may change while the frame loop reads them, captures that a test can
// count and hold back, and a recorder of the events the core emits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <webp/decode.h>

#include "capture/events.h"
#include "platform/capture_library.h"

namespace screenshot_test {

namespace platform = zembro_lib::platform;

class ScreenshotCapture final : public platform::CaptureLibrary {
 public:
  void set_monitors(std::vector<platform::CaptureMonitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  void set_windows(std::vector<platform::CaptureWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  // nullopt: captures of that target fail.
  void set_monitor_image(std::uint32_t id, std::optional<platform::RgbaFrame> frame) { set(monitor_images_, id, std::move(frame)); }
  void set_window_image(std::uint32_t id, std::optional<platform::RgbaFrame> frame) { set(window_images_, id, std::move(frame)); }

  // No images, nothing held and nothing counted, as at the start of a test.
  void reset() {
    std::lock_guard lock(mutex_);
    monitor_images_.clear();
    window_images_.clear();
    held_.clear();
    calls_.clear();
    changed_.notify_all();
  }

  // Captures of a held target wait until it is released.
  void hold(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    held_.insert(id);
  }
  void release(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    held_.erase(id);
    changed_.notify_all();
  }

  // Captures begun for a target (counted when the capture is asked for).
  int captures(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return calls_[id];
  }
  // Waits until `n` more captures of `id` have begun; the first of them
  // began after the call, so once the second has begun the image set before
  // the call is the stored one.
  bool wait_captures(std::uint32_t id, int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    const int target = calls_[id] + n;
    return changed_.wait_for(lock, timeout, [&] { return calls_[id] >= target; });
  }
  int in_flight() {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }

  std::optional<std::vector<platform::CaptureWindow>> windows() override {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  std::optional<std::vector<platform::CaptureMonitor>> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  zembro_lib::utils::Result<platform::RgbaFrame> capture_window(std::uint32_t id) override { return capture(window_images_, id); }
  zembro_lib::utils::Result<platform::RgbaFrame> capture_monitor(std::uint32_t id) override { return capture(monitor_images_, id); }

 private:
  using Images = std::map<std::uint32_t, platform::RgbaFrame>;
  void set(Images& images, std::uint32_t id, std::optional<platform::RgbaFrame> frame) {
    std::lock_guard lock(mutex_);
    if (frame) images[id] = std::move(*frame);
    else images.erase(id);
  }
  zembro_lib::utils::Result<platform::RgbaFrame> capture(Images& images, std::uint32_t id) {
    std::unique_lock lock(mutex_);
    ++calls_[id];
    ++in_flight_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_.count(id); });
    --in_flight_;
    auto it = images.find(id);
    if (it == images.end()) return zembro_lib::utils::Error{"no image"};
    return it->second;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::vector<platform::CaptureMonitor>> monitors_ = std::vector<platform::CaptureMonitor>{};
  std::optional<std::vector<platform::CaptureWindow>> windows_ = std::vector<platform::CaptureWindow>{};
  Images monitor_images_, window_images_;
  std::set<std::uint32_t> held_;
  std::map<std::uint32_t, int> calls_;
  int in_flight_ = 0;
};

// Every event the core emits, in order.
class EventRecord {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void install() {
    zembro_lib::events::set_emitter([this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
      changed_.notify_all();
    });
  }

  std::vector<Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "name payload-dump" lines, for readable comparisons.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : all()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
  // Waits until there are at least `n` events.
  bool wait(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// A step record line as the recorder writes it: the payload is a JSON string
// holding the record's text.
inline std::string step_line(const std::string& event, const std::string& text) {
  return event + " " + nlohmann::json(text).dump();
}

// A lossless step file decoded back to RGBA; absent when it is no lossless WebP.
inline std::optional<platform::RgbaFrame> decode_step_file(const std::vector<std::uint8_t>& bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || features.format != 2) return std::nullopt;
  int w = 0, h = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
  if (!rgba) return std::nullopt;
  platform::RgbaFrame frame{std::uint32_t(w), std::uint32_t(h), {}};
  frame.pixels.assign(rgba, rgba + std::size_t(w) * h * 4);
  WebPFree(rgba);
  return frame;
}

// An image whose every pixel differs from its neighbours', so a wrong crop or
// a wrong frame never passes for the right one.
inline platform::RgbaFrame pattern_frame(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  platform::RgbaFrame f{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = f.pixels.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(x * 7 + seed);
      p[1] = std::uint8_t(y * 13 + seed);
      p[2] = std::uint8_t((x ^ y) + seed * 3);
      p[3] = 255;
    }
  return f;
}

}  // namespace screenshot_test
