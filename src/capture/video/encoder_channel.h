#pragma once
// The channel between the frame thread and one step's encoder thread:
// unbounded, one sender and one receiver. Unlike the tracker's channel it
// knows when either end is gone: a receive fails once every sender is gone
// and the queue is empty, and a send fails once the receiver is gone, so
// frames are never kept for an encoder thread that has ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/capture_stream.h"
#include "capture/video/capture_types.h"

namespace zembro_lib::recorder::capture {

struct EncodeFrame {
  platform::SampleBuffer sample_buffer;  // shares the captured pixels, never copies them
  std::uint64_t display_time = 0;        // ns
  std::uint32_t step = 0;
  std::uint32_t frame_number = 0;  // within the step; 2 for the first one sent
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CaptureMode mode = CaptureMode::Video;
};
// The step has ended. `video_until`: when its last stretch of Video frames
// ended, the display time (ns) of the first frame after it (0: not known).
// The step's video spans until then, whatever frames came late or were lost.
struct Finish {
  std::uint64_t video_until = 0;
};
using EncoderMessage = std::variant<EncodeFrame, Finish>;

namespace detail {
struct EncoderQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<EncoderMessage> messages;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

class EncoderSender {
 public:
  EncoderSender(EncoderSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  EncoderSender& operator=(EncoderSender&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~EncoderSender() { close(); }

  // False, with the message dropped, when the receiver is gone.
  bool send(EncoderMessage message) const {
    if (!queue_) return false;
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    queue_->messages.push_back(std::move(message));
    queue_->arrived.notify_one();
    return true;
  }

  // Lets go of this end; the receiver drains what was sent and then fails.
  void close() {
    if (!queue_) return;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->sender_alive = false;
      queue_->arrived.notify_one();
    }
    queue_.reset();
  }

 private:
  friend std::pair<EncoderSender, class EncoderReceiver> encoder_channel();
  explicit EncoderSender(std::shared_ptr<detail::EncoderQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::EncoderQueue> queue_;
};

class EncoderReceiver {
 public:
  EncoderReceiver(EncoderReceiver&& other) noexcept : queue_(std::move(other.queue_)) {}
  EncoderReceiver& operator=(EncoderReceiver&&) = delete;
  ~EncoderReceiver() {
    if (!queue_) return;
    std::deque<EncoderMessage> unread;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->receiver_alive = false;
      unread.swap(queue_->messages);
    }
    // `unread` releases its frames here, outside the lock.
  }

  // Waits for the next message; false once the sender is gone and every
  // message it sent has been received.
  bool recv(EncoderMessage& message) const;
  // The same, waiting at most `patience`.
  enum class Received { message, nothing_yet, closed };
  Received recv_for(EncoderMessage& message, std::chrono::milliseconds patience) const;

 private:
  friend std::pair<EncoderSender, EncoderReceiver> encoder_channel();
  explicit EncoderReceiver(std::shared_ptr<detail::EncoderQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::EncoderQueue> queue_;
};

inline std::pair<EncoderSender, EncoderReceiver> encoder_channel() {
  auto queue = std::make_shared<detail::EncoderQueue>();
  return {EncoderSender(queue), EncoderReceiver(queue)};
}

}  // namespace zembro_lib::recorder::capture
