#include "commands.h"

#include "platform/permissions.h"
#include "services/focus_window.h"
#include "services/get_active_window_data.h"
#include "services/list_targets.h"
#include "services/open_url.h"

namespace zembro_lib::commands {

std::string list_windows(bool with_preview) { return services::list_targets::list_windows(with_preview); }
std::string list_screens(std::optional<bool> with_preview) { return services::list_targets::list_screens(with_preview); }
std::string get_active_window_data_command() { return services::get_active_window_data::get_active_window_data_command(); }
void focus_window(std::uint32_t window_id) { services::focus_window::bring_window_to_focus(window_id); }
void open_url(const framework::App&, const std::string& url) { services::open_url::open_url(url); }

// Seams: the recording modules take these over.

nlohmann::ordered_json check_permissions() { return recorder::permissions::check_permissions(); }

bool request_permission(Permission permission) {
  auto& system = platform::permissions();
  return permission == Permission::ScreenCapture ? system.screen_capture_granted() : system.accessibility_trusted();
}

void open_permission_settings(Permission) {}
void start_recording(const framework::App&, std::uint32_t, std::uint32_t) {}
void stop_recording(const framework::App&) {}
void pause_recording(bool) {}

}  // namespace zembro_lib::commands
