#include "capture/video/encoder_channel.h"

namespace zembro_lib::recorder::capture {

bool EncoderReceiver::recv(EncoderMessage& message) const {
  std::unique_lock lock(queue_->mutex);
  queue_->arrived.wait(lock, [&] { return !queue_->messages.empty() || !queue_->sender_alive; });
  if (queue_->messages.empty()) return false;
  message = std::move(queue_->messages.front());
  queue_->messages.pop_front();
  return true;
}

}  // namespace zembro_lib::recorder::capture
