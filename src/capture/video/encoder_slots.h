#pragma once
// A cap on how many step encoders are open at once. An H.264 encoder of a
// full screen holds hundreds of megabytes; when presses come faster than
// steps are finished, the encoders of steps that wait for a slot open only
// when an earlier one is done. Their frames meanwhile wait with their
// encoder thread, which keeps taking them from its channel while it is in
// line (encoder_thread.cpp). The frame thread never waits for a slot.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace zembro_lib::recorder::capture {

class EncoderSlots {
 public:
  explicit EncoderSlots(std::size_t count) : free_(count) {}

  // Held while an encoder is open; gives its slot back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (slots_) slots_->release();
    }

   private:
    friend class EncoderSlots;
    explicit Slot(EncoderSlots* slots) : slots_(slots) {}
    EncoderSlots* slots_;
  };

  // A place in line for a slot, given up when destroyed unless it became one.
  class Place {
   public:
    Place(Place&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)), key_(other.key_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (slots_) slots_->leave(key_);
    }
    // The slot, once it is this place's turn and one is free, waiting at
    // most `patience`; none yet after that.
    std::optional<Slot> take(std::chrono::milliseconds patience);

   private:
    friend class EncoderSlots;
    Place(EncoderSlots* slots, std::pair<std::uint32_t, std::uint64_t> key) : slots_(slots), key_(key) {}
    EncoderSlots* slots_;
    std::pair<std::uint32_t, std::uint64_t> key_;
  };

  // Slots go to the lowest waiting step first: an earlier step's encoder
  // has its frames waiting longest.
  Place line_up(std::uint32_t step);
  // Waits for a free slot.
  Slot acquire(std::uint32_t step);

  std::size_t free_slots() const;
  std::size_t waiting() const;

 private:
  void release();
  void leave(std::pair<std::uint32_t, std::uint64_t> key);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
  std::uint64_t tickets_ = 0;
  std::set<std::pair<std::uint32_t, std::uint64_t>> waiting_;  // step, then arrival
};

// Every recording's step encoders share these.
EncoderSlots& encoder_slots();

}  // namespace zembro_lib::recorder::capture
