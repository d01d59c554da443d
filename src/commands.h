#pragma once
// The bodies behind the command table. Each answers its usual value and never
// fails a call; the recording and capture bodies are filled in by their
// modules as they arrive.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "recorder/permission_commands.h"

namespace zembro_lib::commands {

using recorder::permissions::Permission;

std::string list_windows(bool with_preview);
std::string list_screens(std::optional<bool> with_preview);
std::string get_active_window_data_command();
void focus_window(std::uint32_t window_id);
void open_url(const framework::App& app, const std::string& url);

nlohmann::ordered_json check_permissions();
bool request_permission(Permission permission);
void open_permission_settings(Permission permission);
inline Permission read_permission(const nlohmann::json& v) { return recorder::permissions::permission_from_json(v); }

void start_recording(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
void stop_recording(const framework::App& app);
void pause_recording(bool paused);

// The pages' sign-in tokens; an unknown name throws std::invalid_argument.
std::optional<std::string> get_credential(const std::string& name);
void set_credential(const std::string& name, const std::string& value);
void delete_credential(const std::string& name);

}  // namespace zembro_lib::commands
