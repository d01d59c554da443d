#pragma once
// The commands by which the pages keep and read the record of the capture
// under way (capture/capture_record.h): a page that lost its web process
// learns from it where the capture stands, and the main page finishes or
// discards a capture that a crash cut off.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace zembro_lib::recorder::capture_commands {

// {recording, paused, capture}: the core's recording state and the record
// (null without a capture).
nlohmann::json capture_state(const framework::App& app);
// The guide of the capture about to start; false while a cut-off capture waits.
bool begin_capture(const nlohmann::json& guide, const std::string& name);
// The damaged capture that waits (its record could not be read) takes
// `guide`, the guide the pages made to finish its steps as one of its own;
// false when no damaged capture waits.
bool adopt_capture(const nlohmann::json& guide, const std::string& name);
// The capture waiting to be finished (not recording) takes `guide`, a guide
// of its own, and drops the upload marks of its old one; false when no such
// capture waits.
bool move_capture(const nlohmann::json& guide, const std::string& name);
// What the pages did with a step's files.
void save_step_upload(std::uint32_t step_num, const nlohmann::json& marks);
// The capture is finished or discarded: its record and step files go.
void end_capture(const framework::App& app);

// The marks `save_step_upload` takes: "screenshotStatus" and "videoStatus"
// ("uploaded" or "error"), "stepId" (text or number), "isVideo" (boolean);
// throws command_args::ReadError for anything else.
nlohmann::json read_upload_marks(const nlohmann::json& value);

}  // namespace zembro_lib::recorder::capture_commands
