#include "recorder/permission_commands.h"

#include "command_args.h"
#include "framework/log.h"
#include "platform/permissions.h"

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

std::string_view what_x11_needs(Permission permission, bool granted) {
  if (permission == Permission::ScreenCapture) {
    return granted ? "Screen recording needs no permission on X11: nothing to open"
                   : "Screen recording needs no permission on X11, nothing to open: the X server does not let "
                     "Quorvel read the screen; start Quorvel in a session whose X server allows it";
  }
  return granted ? "Accessibility needs no permission on X11: nothing to open"
                 : "Accessibility needs no permission on X11, nothing to open: the X server lacks the XInput2 "
                   "extension, which Quorvel needs to see mouse presses and keys";
}

void open_permission_settings(Permission permission) {
  // X11 has no permission settings to open; what the state means goes to the log.
  auto& system = platform::permissions();
  const bool granted =
      permission == Permission::ScreenCapture ? system.screen_capture_granted() : system.accessibility_trusted();
  log()->info("{}", what_x11_needs(permission, granted));
}

}  // namespace zembro_lib::recorder::permissions
