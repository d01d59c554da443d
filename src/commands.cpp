#include "commands.h"

#include "platform/permissions.h"

namespace zembro_lib::commands {

// Seams: the capture-target, focus, URL and recording modules take these over.
std::string list_windows(bool) { return "[]"; }
std::string list_screens(std::optional<bool>) { return "[]"; }
std::string get_active_window_data_command() { return "Error getting active window"; }
void focus_window(std::uint32_t) {}
void open_url(const framework::App&, const std::string&) {}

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
