#pragma once
// A budget in bytes for the step encoders open at once (video_memory.h). An
// H.264 encoder of a full screen holds hundreds of megabytes, four times as
// much at 4K as at full HD; when presses come faster than steps are
// finished, the encoders of steps that do not fit open only when an earlier
// one is done. An encoder larger than the whole budget opens alone. Their
// frames meanwhile wait with their encoder thread, which keeps taking them
// from its channel while it is in line (encoder_thread.cpp). The frame
// thread never waits for a slot.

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
  explicit EncoderSlots(std::size_t budget_bytes) : budget_(budget_bytes) {}

  // Held while an encoder is open; gives its bytes back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)), bytes_(other.bytes_) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (slots_) slots_->release(bytes_);
    }

   private:
    friend class EncoderSlots;
    Slot(EncoderSlots* slots, std::size_t bytes) : slots_(slots), bytes_(bytes) {}
    EncoderSlots* slots_;
    std::size_t bytes_;
  };

  // A place in line for a slot, given up when destroyed unless it became one.
  class Place {
   public:
    Place(Place&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)), key_(other.key_), bytes_(other.bytes_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (slots_) slots_->leave(key_);
    }
    // The slot, once it is this place's turn and its bytes fit, waiting at
    // most `patience`; none yet after that.
    std::optional<Slot> take(std::chrono::milliseconds patience);

   private:
    friend class EncoderSlots;
    Place(EncoderSlots* slots, std::pair<std::uint32_t, std::uint64_t> key, std::size_t bytes)
        : slots_(slots), key_(key), bytes_(bytes) {}
    EncoderSlots* slots_;
    std::pair<std::uint32_t, std::uint64_t> key_;
    std::size_t bytes_;
  };

  // Slots go to the lowest waiting step first: an earlier step's encoder
  // has its frames waiting longest. `bytes`: what its encoder holds.
  Place line_up(std::uint32_t step, std::size_t bytes);
  // Waits for a slot.
  Slot acquire(std::uint32_t step, std::size_t bytes);

  std::size_t budget() const { return budget_; }
  std::size_t open_bytes() const;
  std::size_t open_count() const;
  std::size_t waiting() const;

 private:
  // Under the lock: whether an encoder of `bytes` may open now.
  bool fits(std::size_t bytes) const { return open_count_ == 0 || (open_ <= budget_ && bytes <= budget_ - open_); }
  void release(std::size_t bytes);
  void leave(std::pair<std::uint32_t, std::uint64_t> key);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  const std::size_t budget_;
  std::size_t open_ = 0;  // bytes
  std::size_t open_count_ = 0;
  std::uint64_t tickets_ = 0;
  std::set<std::pair<std::uint32_t, std::uint64_t>> waiting_;  // step, then arrival
};

// Every recording's step encoders share these, within `open_encoders_budget`.
EncoderSlots& encoder_slots();

}  // namespace zembro_lib::recorder::capture
