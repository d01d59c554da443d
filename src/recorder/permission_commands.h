#pragma once
// The two permissions the recorder needs: checking them, asking for them and
// opening the system's settings pane of each.

#include <string_view>

#include <nlohmann/json.hpp>

namespace zembro_lib::recorder::permissions {

enum class Permission { ScreenCapture, Accessibility };
enum class PermissionState { Granted, Denied, NotNeeded };

std::string_view to_string(Permission p);       // "screenCapture", "accessibility"
std::string_view to_string(PermissionState s);  // "granted", "denied", "notNeeded"

// Throws command_args::ReadError for anything but the two names.
Permission permission_from_json(const nlohmann::json& value);

// {"screenCapture": ..., "accessibility": ...} in that order; both are
// always asked, screen capture first.
nlohmann::ordered_json check_permissions();

// The trust flag after asking. X11 has no prompt, so this is the current state.
bool request_accessibility_permission();
// Answers whether the permission is granted after asking for it.
bool request_permission(Permission permission);

// The settings pane's address for each permission.
std::string_view settings_pane_address(Permission permission);
// Hands the pane's address to the desktop's opener and returns at once; a
// tool that cannot be started is logged, nothing is reported.
void open_permission_settings(Permission permission);

}  // namespace zembro_lib::recorder::permissions
