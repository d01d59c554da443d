#pragma once
// The two permissions the recorder needs and their states.

#include <string_view>

#include <nlohmann/json.hpp>

namespace zembro_lib::recorder::permissions {

enum class Permission { ScreenCapture, Accessibility };
enum class PermissionState { Granted, Denied, NotNeeded };

std::string_view to_string(Permission p);       // "screenCapture", "accessibility"
std::string_view to_string(PermissionState s);  // "granted", "denied", "notNeeded"

// Throws command_args::ReadError for anything but the two names.
Permission permission_from_json(const nlohmann::json& value);

// {"screenCapture": ..., "accessibility": ...} in that order.
nlohmann::ordered_json check_permissions();

}  // namespace zembro_lib::recorder::permissions
