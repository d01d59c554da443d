#pragma once
// The one numbering of a recording's steps, shared by both paths. The
// screenshot path decides which presses count and takes a number for every
// step it makes (an accepted press, a placeholder around a video slide, the
// last step at stop), all under its maker lock; the video path only follows:
// its current step is the number the next step image will take, so the video
// of step k runs from the press that made image k - 1 up to the press that
// makes image k, and the two can never disagree.

#include <cstdint>
#include <mutex>
#include <optional>

namespace zembro_lib::capture {

class StepCounter {
 public:
  // Where the video path is: the step its frames belong to, and whether they
  // go into that step's video.
  struct VideoStep {
    std::uint32_t step = 0;
    bool video = false;
    bool operator==(const VideoStep&) const = default;
  };

  // A new recording: step 0, frames dropped, no slide.
  void restart();

  // The number the next step takes.
  std::uint32_t next() const;

  // A press became step n (the answer); the video path moves on to n + 1,
  // its frames dropped until the user scrolls.
  std::uint32_t take_press();

  // A video slide begins (`on`) or ends. `numbered`: its placeholder took
  // `next()`, and the video path moves on to the following step, recorded
  // whole while the slide runs. Without a placeholder only the mode changes.
  void switch_slide(bool on, bool numbered);
  bool sliding() const;  // presses count for nothing while a slide runs

  // The last step at stop took n (the answer): the video path stays on n,
  // whatever the counter gives after it (placeholders between recordings).
  std::uint32_t take_last();

  // Scrolling on the target: the current step's frames go into its video.
  void scrolled();

  VideoStep video_step() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 0;  // wraps at 2^32
  bool video_ = false;
  bool sliding_ = false;
  std::optional<std::uint32_t> held_;  // the video path's step once the last step is made
};

// The process-wide counter (it lives to the end of the process).
StepCounter& step_counter();

}  // namespace zembro_lib::capture
