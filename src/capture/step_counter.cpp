/*
 * One mutex, taken by every method, guards the numbering. take_press, take_last and a numbered
 * switch_slide each advance next_. video_step reports held_ once take_last has set it, and next_
 * until then, together with the frame mode.
 */
#include "capture/step_counter.h"

#include "utils/process_lifetime.h"

namespace zembro_lib::capture {

void StepCounter::restart() {
  std::lock_guard lock(mutex_);
  next_ = 0;
  video_ = false;
  sliding_ = false;
  held_.reset();
}

std::uint32_t StepCounter::next() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::uint32_t StepCounter::take_press() {
  std::lock_guard lock(mutex_);
  const std::uint32_t n = next_++;
  video_ = false;
  return n;
}

void StepCounter::switch_slide(bool on, bool numbered) {
  std::lock_guard lock(mutex_);
  if (numbered) ++next_;
  video_ = on;
  sliding_ = on;
}

bool StepCounter::sliding() const {
  std::lock_guard lock(mutex_);
  return sliding_;
}

std::uint32_t StepCounter::take_last() {
  std::lock_guard lock(mutex_);
  const std::uint32_t n = next_++;
  // Only the first take_last after restart sets held_; later ones leave the video path on that
  // step.
  if (!held_) held_ = n;
  return n;
}

void StepCounter::scrolled() {
  std::lock_guard lock(mutex_);
  video_ = true;
}

StepCounter::VideoStep StepCounter::video_step() const {
  std::lock_guard lock(mutex_);
  return {held_.value_or(next_), video_};
}

StepCounter& step_counter() { return utils::process_lifetime<StepCounter>(); }

}  // namespace zembro_lib::capture
