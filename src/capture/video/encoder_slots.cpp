/*
 * Hands out encoder slots in the order of the waiting_ set, lowest step then earliest ticket, and
 * only to the head of that set once its bytes fit; every change that frees bytes or removes a
 * place wakes all waiters so the new head can check.
 */
#include "capture/video/encoder_slots.h"

#include "capture/video/video_memory.h"

namespace zembro_lib::recorder::capture {

EncoderSlots::Place EncoderSlots::line_up(std::uint32_t step, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // tickets_ makes every key unique, so two places for the same step are both kept and served in
  // arrival order.
  return Place(this, *waiting_.emplace(step, tickets_++).first, bytes);
}

std::optional<EncoderSlots::Slot> EncoderSlots::Place::take(std::chrono::milliseconds patience) {
  EncoderSlots& s = *slots_;
  std::unique_lock lock(s.mutex_);
  if (!s.freed_.wait_for(lock, patience, [&] { return *s.waiting_.begin() == key_ && s.fits(bytes_); }))
    return std::nullopt;
  s.waiting_.erase(key_);
  s.open_ += bytes_;
  ++s.open_count_;
  // What is left may fit the next in line.
  if (!s.waiting_.empty()) s.freed_.notify_all();
  // Cleared so the Place's destructor does not leave a line it is no longer in.
  slots_ = nullptr;
  return Slot(&s, bytes_);
}

EncoderSlots::Slot EncoderSlots::acquire(std::uint32_t step, std::size_t bytes) {
  Place place = line_up(step, bytes);
  // Hour-long waits repeated forever: acquire returns only with a slot.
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

void EncoderSlots::release(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    open_ -= bytes;
    --open_count_;
  }
  freed_.notify_all();
}

std::size_t EncoderSlots::open_bytes() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t EncoderSlots::open_count() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

std::size_t EncoderSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

EncoderSlots& encoder_slots() {
  static EncoderSlots slots(video_memory::open_encoders_budget);
  return slots;
}

}  // namespace zembro_lib::recorder::capture
