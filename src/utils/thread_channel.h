#pragma once
// An unbounded multi-producer, multi-consumer channel. Sending never blocks;
// every value is received by exactly one receiver, and the values of one
// sender arrive in the order they were sent. Both ends are cheap to copy and
// all copies share one queue, which lives as long as any end does, so the
// channel never closes.

#include <memory>
#include <optional>
#include <utility>

#include <oneapi/tbb/concurrent_queue.h>

namespace zembro_lib::utils {

template <typename T>
class Channel;

template <typename T>
class Sender {
 public:
  // Throws only when memory runs out.
  void send(T value) const { queue_->push(std::move(value)); }

 private:
  friend class Channel<T>;
  explicit Sender(std::shared_ptr<tbb::concurrent_bounded_queue<T>> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<tbb::concurrent_bounded_queue<T>> queue_;
};

template <typename T>
class Receiver {
 public:
  // Waits for the next value, without time-out.
  T recv() const {
    T value;
    queue_->pop(value);
    return value;
  }
  std::optional<T> try_recv() const {
    T value;
    if (queue_->try_pop(value)) return value;
    return std::nullopt;
  }

 private:
  friend class Channel<T>;
  explicit Receiver(std::shared_ptr<tbb::concurrent_bounded_queue<T>> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<tbb::concurrent_bounded_queue<T>> queue_;
};

template <typename T>
class Channel {
 public:
  static std::pair<Sender<T>, Receiver<T>> make() {
    // A bounded queue only for its blocking pop; its capacity stays unlimited.
    auto queue = std::make_shared<tbb::concurrent_bounded_queue<T>>();
    return {Sender<T>(queue), Receiver<T>(queue)};
  }
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return Channel<T>::make();
}

}  // namespace zembro_lib::utils
