#include "capture/video/encoder_slots.h"

namespace zembro_lib::recorder::capture {
namespace {

// One for the step being recorded and one for the step before it while
// that one finishes its file, the common case of a press between scrolls.
constexpr std::size_t kOpenEncoders = 2;

}  // namespace

EncoderSlots::Slot EncoderSlots::acquire(std::uint32_t step) {
  std::unique_lock lock(mutex_);
  const auto me = waiting_.emplace(step, tickets_++).first;
  freed_.wait(lock, [&] { return free_ > 0 && waiting_.begin() == me; });
  waiting_.erase(me);
  --free_;
  // Another slot may be free for the next in line.
  if (free_ > 0 && !waiting_.empty()) freed_.notify_all();
  return Slot(this);
}

void EncoderSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_all();
}

std::size_t EncoderSlots::free_slots() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t EncoderSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

EncoderSlots& encoder_slots() {
  static EncoderSlots slots(kOpenEncoders);
  return slots;
}

}  // namespace zembro_lib::recorder::capture
