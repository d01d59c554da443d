// The budget of open step encoders: with it all held, the steps that wait
// get what is freed lowest step first, whatever order they came in; an
// encoder opens only while it fits beside those open, or alone.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/video/encoder_slots.h"
#include "support/wait.h"

namespace {

using zembro_lib::recorder::capture::EncoderSlots;
// What one encoder of these tests holds.
constexpr std::size_t kEncoder = 100;

// Steps waiting for a slot, each on a thread of its own, in the order given;
// each notes its step once it holds a slot and keeps the slot until let go.
class Waiters {
 public:
  Waiters(EncoderSlots& slots, const std::vector<std::uint32_t>& steps) : slots_(slots) {
    for (const std::uint32_t step : steps) {
      const std::size_t waiting = slots.waiting();
      threads_.emplace_back([this, step] {
        EncoderSlots::Slot slot = slots_.acquire(step, kEncoder);
        std::unique_lock lock(mutex_);
        order_.push_back(step);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > 0; });
        --released_;
      });
      // In line before the next one comes.
      EXPECT_TRUE(test_support::wait_until([&] { return slots.waiting() == waiting + 1; }));
    }
  }
  ~Waiters() {
    release(threads_.size());
    for (auto& t : threads_) t.join();
  }

  // The steps in the order they got a slot, once `count` have one.
  std::optional<std::vector<std::uint32_t>> holders(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, test_support::kPatience, [&] { return order_.size() >= count; }))
      return std::nullopt;
    return order_;
  }
  // Lets `count` of the holders give their slots back.
  void release(std::size_t count) {
    std::lock_guard lock(mutex_);
    released_ += count;
    changed_.notify_all();
  }

 private:
  EncoderSlots& slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> order_;
  std::size_t released_ = 0;
  std::vector<std::thread> threads_;
};

TEST(EncoderSlots, FreedSlotsGoToTheLowestWaitingStepFirst) {
  const struct {
    const char* what;
    std::size_t slots;
    std::vector<std::uint32_t> arrivals;
    std::vector<std::uint32_t> served;
  } cases[] = {
      {"one slot, three waiting", 1, {7, 3, 5}, {3, 5, 7}},
      {"two slots, four waiting", 2, {9, 4, 6, 2}, {2, 4, 6, 9}},
      {"the same step twice: in arrival order", 1, {8, 8, 1}, {1, 8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderSlots slots(c.slots * kEncoder);
    std::vector<EncoderSlots::Slot> held;
    for (std::size_t i = 0; i < c.slots; ++i) held.push_back(slots.acquire(0, kEncoder));
    ASSERT_EQ(slots.open_bytes(), slots.budget());
    {
      Waiters waiters(slots, c.arrivals);
      ASSERT_EQ(slots.waiting(), c.arrivals.size());
      // The slots held from the start come free together: the lowest steps take them.
      held.clear();
      auto got = waiters.holders(c.slots);
      ASSERT_TRUE(got);
      EXPECT_EQ(slots.waiting(), c.arrivals.size() - c.slots);
      // Then one freed slot at a time, each to the lowest step still waiting.
      for (std::size_t n = c.slots + 1; n <= c.arrivals.size(); ++n) {
        waiters.release(1);
        got = waiters.holders(n);
        ASSERT_TRUE(got);
      }
      std::vector<std::uint32_t> first(got->begin(), got->begin() + std::ptrdiff_t(c.slots));
      std::sort(first.begin(), first.end());  // taken together, in either order
      std::copy(first.begin(), first.end(), got->begin());
      EXPECT_EQ(*got, c.served);
    }
    EXPECT_EQ(slots.open_count(), 0u);
    EXPECT_EQ(slots.waiting(), 0u);
  }
}

// A step in line that only looks now and then (its thread goes on taking
// frames meanwhile) keeps its turn among those that wait, and one that
// leaves the line holds up nobody.
TEST(EncoderSlots, APlaceInLineKeepsItsTurnAndLeavingItFreesTheWay) {
  using namespace std::chrono_literals;
  EncoderSlots slots(kEncoder);
  std::optional<EncoderSlots::Slot> held(slots.acquire(0, kEncoder));
  auto place = slots.line_up(5, kEncoder);
  EXPECT_FALSE(place.take(0ms)) << "every slot is held";
  {
    Waiters lower(slots, {3});  // comes later but is the earlier step
    held.reset();
    ASSERT_TRUE(lower.holders(1));
    EXPECT_FALSE(place.take(0ms)) << "step 3 went first";
    lower.release(1);
  }
  auto slot = place.take(test_support::kPatience);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slots.open_count(), 1u);
  EXPECT_EQ(slots.waiting(), 0u);

  // A place first in line given up without ever looking: the step behind it is served.
  {
    std::optional<EncoderSlots::Place> gone(slots.line_up(1, kEncoder));
    Waiters behind(slots, {2});
    slot.reset();
    gone.reset();
    EXPECT_TRUE(behind.holders(1));
  }
  EXPECT_EQ(slots.open_count(), 0u);
  EXPECT_EQ(slots.waiting(), 0u);
}

// Encoders of different sizes: a large one waits until it fits beside those
// open, a small one behind it waits its turn, and one larger than the whole
// budget opens once it is alone.
TEST(EncoderSlots, EncodersOpenWhileTheirBytesFitOrAlone) {
  using namespace std::chrono_literals;
  EncoderSlots slots(4 * kEncoder);
  std::optional<EncoderSlots::Slot> small(slots.acquire(0, kEncoder));
  auto large = slots.line_up(1, 4 * kEncoder);
  auto behind = slots.line_up(2, kEncoder);
  EXPECT_FALSE(large.take(0ms)) << "it does not fit beside the open one";
  EXPECT_FALSE(behind.take(0ms)) << "it would fit, but step 1 is first in line";
  small.reset();
  auto got = large.take(0ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(slots.open_bytes(), slots.budget());
  EXPECT_FALSE(behind.take(0ms));
  got.reset();
  auto second = behind.take(0ms);
  ASSERT_TRUE(second);

  auto huge = slots.line_up(3, 10 * kEncoder);
  EXPECT_FALSE(huge.take(0ms)) << "another is open";
  second.reset();
  auto alone = huge.take(0ms);
  ASSERT_TRUE(alone);
  EXPECT_EQ(slots.open_count(), 1u);
  EXPECT_EQ(slots.open_bytes(), 10 * kEncoder);
  auto next = slots.line_up(4, 1);
  EXPECT_FALSE(next.take(0ms)) << "nothing fits beside an encoder beyond the budget";
  alone.reset();
  EXPECT_TRUE(next.take(0ms));
}

}  // namespace
