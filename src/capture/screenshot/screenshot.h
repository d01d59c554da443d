#pragma once
// The screenshot path of a recording: keeps the newest image of the target
// and turns each accepted press into a numbered step.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "platform/device_state.h"

namespace zembro_lib::services::screenshot {

// The recording commands drive these, before the video path's own.
void start(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
void pause(bool paused);
void stop();

// Whether the running recording holds an image of its target yet. A press
// makes its step from that image, so one before the first image makes none;
// callers that press right after `start` (tests, benchmarks) wait for this.
bool has_frame();

// The screenshot path's part of switching a video slide on and off.
void enable_video_slide_mode();
void disable_video_slide_mode();

// The press handler the input poller calls on its thread (wired by `start`
// when it creates the poller), with the top-level window the press was seen
// on when the poller knows it; without, the window now at the point counts.
void clicked(std::int32_t x, std::int32_t y, std::optional<std::uint32_t> top_level = std::nullopt);

// The device state the input poller is created with; for tests, before the
// first `start`. nullptr: the system's.
void set_poller_device_state(std::shared_ptr<platform::DeviceState> device);

}  // namespace zembro_lib::services::screenshot
