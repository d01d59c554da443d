/*
 * Both receives wait on the queue's condition variable until a message is queued or the sender has
 * closed, so a closed channel is reported only after everything sent has been taken.
 */
#include "capture/video/encoder_channel.h"

namespace zembro_lib::recorder::capture {
namespace {

// Under the queue's lock, once it has a message or its sender is gone.
bool take_front(detail::EncoderQueue& queue, EncoderMessage& message) {
  if (queue.messages.empty()) return false;
  message = std::move(queue.messages.front());
  queue.messages.pop_front();
  return true;
}

}  // namespace

bool EncoderReceiver::recv(EncoderMessage& message) const {
  std::unique_lock lock(queue_->mutex);
  queue_->arrived.wait(lock, [&] { return !queue_->messages.empty() || !queue_->sender_alive; });
  return take_front(*queue_, message);
}

EncoderReceiver::Received EncoderReceiver::recv_for(EncoderMessage& message, std::chrono::milliseconds patience) const {
  std::unique_lock lock(queue_->mutex);
  // wait_for with a predicate returns false only on a timeout with the queue still empty and the
  // sender alive, hence nothing_yet.
  if (!queue_->arrived.wait_for(lock, patience, [&] { return !queue_->messages.empty() || !queue_->sender_alive; }))
    return Received::nothing_yet;
  return take_front(*queue_, message) ? Received::message : Received::closed;
}

}  // namespace zembro_lib::recorder::capture
