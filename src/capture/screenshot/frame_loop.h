#pragma once
// The frame loop of a recording: keeps the newest image of the target in
// `last_screenshot`, one capture at a time with 250 ms between captures, so
// that a press never waits for a capture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/rgba_frame.h"
#include "utils/shared_cell.h"

namespace zembro_lib::services::screenshot {

inline constexpr std::chrono::milliseconds frame_interval{250};

enum class FrameSource { Display, Window };

struct FrameLoop {
  FrameSource source = FrameSource::Display;
  utils::SharedCell<bool> is_recording;
  utils::SharedCell<std::optional<platform::RgbaFrame>> last_screenshot;
  utils::SharedCell<std::uint32_t> target_id;  // this loop's own
  // Cleared by the stop of this loop's recording, under the lock of
  // `last_screenshot`. A loop that has not yet seen `is_recording` cleared
  // when the next recording sets it again still ends, and never stores an
  // image after its recording stopped.
  std::shared_ptr<std::atomic<bool>> own_recording;
};

// Starts the loop on a detached thread; throws std::system_error when no
// thread can be started.
void start_frame_loop(FrameLoop loop);

}  // namespace zembro_lib::services::screenshot
