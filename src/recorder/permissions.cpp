#include "recorder/permissions.h"

#include "command_args.h"
#include "platform/permissions.h"

namespace zembro_lib::recorder::permissions {

std::string_view to_string(Permission p) { return p == Permission::ScreenCapture ? "screenCapture" : "accessibility"; }

std::string_view to_string(PermissionState s) {
  switch (s) {
    case PermissionState::Granted: return "granted";
    case PermissionState::Denied: return "denied";
    default: return "notNeeded";
  }
}

Permission permission_from_json(const nlohmann::json& value) {
  const auto name = command_args::read_unit_enum(value, {"screenCapture", "accessibility"});
  return name == "screenCapture" ? Permission::ScreenCapture : Permission::Accessibility;
}

nlohmann::ordered_json check_permissions() {
  auto& system = platform::permissions();
  const auto state = [](bool granted) { return std::string(to_string(granted ? PermissionState::Granted : PermissionState::Denied)); };
  nlohmann::ordered_json result;
  result["screenCapture"] = state(system.screen_capture_granted());
  result["accessibility"] = state(system.accessibility_trusted());
  return result;
}

}  // namespace zembro_lib::recorder::permissions
