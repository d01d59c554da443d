#pragma once
// The three commands by which the pages drive a recording. Each drives both
// capture paths, the screenshot path first, and answers nothing.

#include <cstdint>

#include "framework/app.h"

namespace zembro_lib::recorder::commands {

// With both permissions: minimises the main window, clears the video-slide
// switch and starts both paths; without: shows the permissions window.
void start_recording(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
// Restores the main window and stops both paths.
void stop_recording(const framework::App& app);
void pause_recording(bool paused);

}  // namespace zembro_lib::recorder::commands
