#pragma once
// The three commands by which the pages drive a recording. Each drives both
// capture paths, the screenshot path first, and answers nothing.

#include <chrono>
#include <cstdint>

#include "framework/app.h"

namespace zembro_lib::recorder::commands {

// With both permissions: minimises the main window, clears the video-slide
// switch and starts both paths; without: shows the permissions window.
void start_recording(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
// Restores the main window and stops both paths.
void stop_recording(const framework::App& app);
// Stops as `stop_recording` does, then waits (at most `limit`) until the
// video path has finished its step videos: the end of a capture before the
// program quits. The capture's record stays for the next start.
void stop_recording_before_quit(const framework::App& app, std::chrono::milliseconds limit);
void pause_recording(bool paused);

}  // namespace zembro_lib::recorder::commands
