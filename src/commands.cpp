/*
 * Thin forwarding functions that give each command a typed signature over the capture, permission,
 * recorder and credential modules. Each one calls a single service function and adds no argument
 * reading or error handling of its own.
 */
#include "commands.h"

#include "recorder/commands.h"
#include "services/credentials.h"
#include "capture/focus_window.h"
#include "capture/get_active_window_data.h"
#include "capture/list_targets.h"
#include "services/open_url.h"

namespace zembro_lib::commands {

std::string list_windows(bool with_preview) { return services::list_targets::list_windows(with_preview); }
std::string list_screens(std::optional<bool> with_preview) { return services::list_targets::list_screens(with_preview); }
std::string get_active_window_data_command() { return services::get_active_window_data::get_active_window_data_command(); }
void focus_window(std::uint32_t window_id) { services::focus_window::bring_window_to_focus(window_id); }
void open_url(const framework::App&, const std::string& url) { services::open_url::open_url(url); }

nlohmann::ordered_json check_permissions() { return recorder::permissions::check_permissions(); }
bool request_permission(Permission permission) { return recorder::permissions::request_permission(permission); }
void open_permission_settings(Permission permission) { recorder::permissions::open_permission_settings(permission); }

void start_recording(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id) {
  recorder::commands::start_recording(app, capture_target_type, target_id);
}
void stop_recording(const framework::App& app) { recorder::commands::stop_recording(app); }
void pause_recording(bool paused) { recorder::commands::pause_recording(paused); }

// Answers std::nullopt when keeper() holds nothing for the name. get, set and delete all go
// through keeper(), so they share its store.
std::optional<std::string> get_credential(const std::string& name) { return services::credentials::keeper().get(name); }
void set_credential(const std::string& name, const std::string& value) {
  services::credentials::keeper().set(name, value);
}
void delete_credential(const std::string& name) { services::credentials::keeper().remove(name); }

}  // namespace zembro_lib::commands
