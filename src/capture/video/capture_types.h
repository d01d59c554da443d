#pragma once
// The video path's status and per-step frame mode.

#include <cstdint>
#include <string_view>

namespace zembro_lib::recorder::capture {

// The rate the video path captures at: its step videos are timed on this
// grid, so that tools read it as their frame rate.
inline constexpr std::uint32_t video_frame_rate = 60;

enum class CaptureStatus : std::uint8_t { Recording = 0, Paused = 1, Stopped = 2 };
enum class CaptureMode : std::uint8_t { Screenshot = 0, Video = 1 };

// The variant names, as the log lines show them.
constexpr std::string_view to_string(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Recording: return "Recording";
    case CaptureStatus::Paused: return "Paused";
    case CaptureStatus::Stopped: return "Stopped";
  }
  return "Unknown";
}

constexpr std::string_view to_string(CaptureMode mode) {
  return mode == CaptureMode::Video ? "Video" : "Screenshot";
}

}  // namespace zembro_lib::recorder::capture
