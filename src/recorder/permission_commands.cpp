#include "recorder/permission_commands.h"

#include "command_args.h"
#include "framework/log.h"
#include "platform/permissions.h"
#include "platform/url_opener.h"

namespace zembro_lib::recorder::permissions {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::recorder::permissions");
  return logger;
}

}  // namespace

std::string_view to_string(Permission p) { return p == Permission::ScreenCapture ? "screenCapture" : "accessibility"; }

std::string_view to_string(PermissionState s) {
  switch (s) {
    case PermissionState::Granted: return "granted";
    case PermissionState::Denied: return "denied";
    default: return "notNeeded";
  }
}

Permission permission_from_json(const nlohmann::json& value) {
  // The name, or an object whose one key is the name and whose value is null.
  const nlohmann::json* name = &value;
  nlohmann::json key;
  if (value.is_object()) {
    if (value.size() != 1) throw command_args::ReadError("invalid value: map, expected map with a single key");
    if (!value.begin().value().is_null()) command_args::invalid_type(value.begin().value(), "unit variant");
    key = value.begin().key();
    name = &key;
  }
  const auto variant = command_args::read_unit_enum(*name, {"screenCapture", "accessibility"});
  return variant == "screenCapture" ? Permission::ScreenCapture : Permission::Accessibility;
}

nlohmann::ordered_json check_permissions() {
  auto& system = platform::permissions();
  const auto state = [](bool granted) { return std::string(to_string(granted ? PermissionState::Granted : PermissionState::Denied)); };
  // Two statements, so screen capture is always asked first.
  const bool screen = system.screen_capture_granted();
  const bool trusted = system.accessibility_trusted();
  nlohmann::ordered_json result;
  result["screenCapture"] = state(screen);
  result["accessibility"] = state(trusted);
  return result;
}

bool request_accessibility_permission() { return platform::permissions().accessibility_trusted(); }

bool request_permission(Permission permission) {
  if (permission == Permission::Accessibility) return request_accessibility_permission();
  return platform::permissions().screen_capture_granted();
}

std::string_view settings_pane_address(Permission permission) {
  return permission == Permission::Accessibility
             ? "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"
             : "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

void open_permission_settings(Permission permission) {
  const auto opened = platform::url_opener().open_checked(std::string(settings_pane_address(permission)));
  if (opened) return;
  log()->error("{}: {}",
               permission == Permission::Accessibility ? "Failed to open Accessibility settings"
                                                       : "Failed to open Screen Recording settings",
               opened.error());
}

}  // namespace zembro_lib::recorder::permissions
