#pragma once
// The screenshot path of a recording: keeps the newest image of the target
// and turns each accepted press into a numbered step.

#include <cstdint>
#include <filesystem>

#include "framework/app.h"

namespace zembro_lib::services::screenshot {

// The recording commands drive these, before the video path's own.
void start(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
void pause(bool paused);
void stop();

// The screenshot path's part of switching a video slide on and off.
void enable_video_slide_mode();
void disable_video_slide_mode();

// The step folder `zarn` under the application's cache folder, created when
// missing; throws std::runtime_error("Create Cache Dir Failed").
std::filesystem::path get_folder_path(const framework::App& app);

}  // namespace zembro_lib::services::screenshot
