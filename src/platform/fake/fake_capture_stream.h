#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

// Frames the test hands in one at a time; the reader takes them in order.
class FakeCaptureStream final : public CaptureStream {
 public:
  void start() override {
    std::lock_guard lock(mutex_);
    started_ = true;
  }

  utils::Result<SampleBuffer> next_frame() override {
    std::unique_lock lock(mutex_);
    ++waits_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || closed_ || !frames_.empty(); });
    if (stopped_) return utils::Error{"the capture stream has been stopped"};
    if (frames_.empty()) return utils::Error{"the frame source has closed"};
    SampleBuffer frame = std::move(frames_.front());
    frames_.pop_front();
    ++taken_;
    changed_.notify_all();
    return frame;
  }

  // Frames pushed while paused never reach the reader, as a source that is
  // not read; queued ones are dropped at either switch.
  void set_paused(bool paused) override {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    frames_.clear();
    changed_.notify_all();
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  CaptureStats stats() const override {
    std::lock_guard lock(mutex_);
    return {taken_, 0};
  }

  void push(SampleBuffer frame) {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    frames_.push_back(std::move(frame));
    changed_.notify_all();
  }
  // Makes every later wait fail, as a source that has gone away.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Waits until every pushed frame has been taken and the reader waits again:
  // the frame before has been handled completely.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.empty() && waits_ > taken_; });
  }

  bool started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  bool paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  bool wait_paused(bool paused, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return paused_ == paused; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SampleBuffer> frames_;
  std::uint64_t waits_ = 0;
  std::uint64_t taken_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  bool paused_ = false;
};

// Builds FakeCaptureStreams, or fails with the text it is given.
class FakeCaptureStreamFactory final : public CaptureStreamFactory {
 public:
  std::optional<std::string> failure;

  utils::Result<std::unique_ptr<CaptureStream>> build(const CaptureOptions& options) override {
    std::lock_guard lock(mutex_);
    options_.push_back(options);
    if (failure) return utils::Error{*failure};
    auto stream = std::make_unique<FakeCaptureStream>();
    last_ = stream.get();
    changed_.notify_all();
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

  // The stream built last, once there is one (it lives until its reader lets go).
  FakeCaptureStream* wait_stream(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return last_ != nullptr; });
    return last_;
  }
  std::vector<CaptureOptions> options() const {
    std::lock_guard lock(mutex_);
    return options_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CaptureOptions> options_;
  FakeCaptureStream* last_ = nullptr;
};

// A frame of one colour, BGRA, owning its pixels.
inline SampleBuffer solid_sample(std::uint32_t width, std::uint32_t height, std::uint64_t display_time,
                                 std::uint8_t shade = 128) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 4, shade);
  SampleBuffer frame;
  frame.width = width;
  frame.height = height;
  frame.stride = std::size_t(width) * 4;
  frame.pixels = pixels->data();
  frame.display_time = display_time;
  frame.owner = pixels;
  return frame;
}

}  // namespace zembro_lib::platform::fake
