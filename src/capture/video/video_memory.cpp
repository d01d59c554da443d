#include "capture/video/video_memory.h"

namespace zembro_lib::recorder::video_memory {

bool Gauge::try_take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > budget_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  for (std::size_t peak = peak_.load(); held + bytes > peak && !peak_.compare_exchange_weak(peak, held + bytes);) {
  }
  return true;
}

void Gauge::give_back(std::size_t bytes) { held_.fetch_sub(bytes); }

Gauge& held_frames() {
  // The frame thread is detached: its encoders may still let go of frames
  // while the process ends.
  static Gauge* const gauge = new Gauge(held_frames_budget);
  return *gauge;
}

}  // namespace zembro_lib::recorder::video_memory
