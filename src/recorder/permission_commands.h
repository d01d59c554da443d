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

// What the permission's state means on X11, which has no settings to grant it in.
std::string_view what_x11_needs(Permission permission, bool granted);
// Opens nothing (there is no pane on X11) and says so in the log, with what
// the permission's state means.
void open_permission_settings(Permission permission);

}  // namespace zembro_lib::recorder::permissions
