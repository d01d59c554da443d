#include "capture/video/encoder_slots.h"

namespace zembro_lib::recorder::capture {
namespace {

// One for the step being recorded and one for the step before it while
// that one finishes its file, the common case of a press between scrolls.
constexpr std::size_t kOpenEncoders = 2;

}  // namespace

EncoderSlots::Place EncoderSlots::line_up(std::uint32_t step) {
  std::lock_guard lock(mutex_);
  return Place(this, *waiting_.emplace(step, tickets_++).first);
}

std::optional<EncoderSlots::Slot> EncoderSlots::Place::take(std::chrono::milliseconds patience) {
  EncoderSlots& s = *slots_;
  std::unique_lock lock(s.mutex_);
  if (!s.freed_.wait_for(lock, patience, [&] { return s.free_ > 0 && *s.waiting_.begin() == key_; }))
    return std::nullopt;
  s.waiting_.erase(key_);
  --s.free_;
  // Another slot may be free for the next in line.
  if (s.free_ > 0 && !s.waiting_.empty()) s.freed_.notify_all();
  slots_ = nullptr;
  return Slot(&s);
}

EncoderSlots::Slot EncoderSlots::acquire(std::uint32_t step) {
  Place place = line_up(step);
  for (;;)
    if (auto slot = place.take(std::chrono::hours(1))) return std::move(*slot);
}

void EncoderSlots::leave(std::pair<std::uint32_t, std::uint64_t> key) {
  {
    std::lock_guard lock(mutex_);
    waiting_.erase(key);
  }
  // The next in line may have been behind this place.
  freed_.notify_all();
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
