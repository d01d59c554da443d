#pragma once
// The frame loop of a recording: keeps the newest image of the target in
// `last_screenshot`, one capture at a time with 250 ms between captures, so
// that a press never waits for a capture. While the recording is paused the
// loop sleeps and takes no image; the resume takes a fresh one itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/rgba_frame.h"
#include "utils/shared_cell.h"

namespace zembro_lib::services::screenshot {

inline constexpr std::chrono::milliseconds frame_interval{250};

// Told to the pages when a window target goes (true: closed, or no longer
// listed) and when it is listed again (false), once each time.
inline constexpr const char* target_window_gone_event = "target_window_gone";

enum class FrameSource { Display, Window };

// Pausing and ending one loop. The loop sleeps on it between captures and
// while paused. Its lock is innermost: taken alone or last (after the lock of
// `last_screenshot`), never around another.
class LoopControl {
 public:
  // Every pause begins a new period; an image whose capture began in an
  // earlier period is not stored, so none from before a pause lands after it.
  void set_paused(bool paused);
  bool paused();
  // Ends the loop, waking it. The stop of the loop's recording calls it under
  // the lock of `last_screenshot`.
  void end();
  bool ended();
  // Returns once not paused or ended: the period a capture begins in, none
  // when ended; `waited` tells whether it slept through a pause.
  std::optional<std::uint64_t> wait_while_paused(bool& waited);
  // Sleeps `duration`, or less when the loop is ended.
  void sleep(std::chrono::milliseconds duration);
  // Whether an image begun in `period` may be stored now.
  bool may_store(std::uint64_t period);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool ended_ = false;
  std::uint64_t period_ = 0;
};

// The newest image of the target, shared with the steps made from it: the
// presses between two captures (several at 20 presses a second) each hold
// it, none copies it. Empty before the first image.
using SharedFrame = std::shared_ptr<const platform::RgbaFrame>;

struct FrameLoop {
  FrameSource source = FrameSource::Display;
  utils::SharedCell<bool> is_recording;
  utils::SharedCell<SharedFrame> last_screenshot;
  utils::SharedCell<std::uint32_t> target_id;  // this loop's own
  // Ended by the stop of this loop's recording. A loop that has not yet seen
  // `is_recording` cleared when the next recording sets it again still ends,
  // and never stores an image after its recording stopped.
  std::shared_ptr<LoopControl> control;
  // The window was not found at the loop's last look: the log and the pages
  // hear of each change once, not at every cycle.
  std::shared_ptr<std::atomic<bool>> window_gone = std::make_shared<std::atomic<bool>>(false);
};

// Starts the loop on a detached thread; throws std::system_error when no
// thread can be started.
void start_frame_loop(FrameLoop loop);

// One image of the loop's target, taken on the caller's thread (the resume of
// a paused recording); none when the target is gone or the capture fails.
std::optional<platform::RgbaFrame> capture_now(const FrameLoop& loop);

}  // namespace zembro_lib::services::screenshot
