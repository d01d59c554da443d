/*
 * Assembles the application context from values read through utils::build_values, and lets the
 * environment replace the web service address. configuration copies the build's updater endpoints.
 * When an override is set, it rewrites the endpoints that sit under the built-in address. build
 * also serves the step folder to the pages and sets a content security policy for whichever
 * service address is in force.
 */
#include "context/program_context.h"

#include "capture/step_folder.h"
#include "context/service_address.h"
#include "utils/build_values.h"

const framework::AssetTable& quorvel_embedded_pages();

namespace zembro_lib::context {

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = utils::build_values::product_name();
  w.width = 380;
  w.height = 450;
  w.center = false;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = true;
  w.closable = true;
  w.focus = true;
  w.visible = true;
  w.decorations = true;
  w.shadow = true;
  w.always_on_top = false;
  w.visible_on_all_workspaces = true;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.accept_first_mouse = false;
  return w;
}

framework::Config configuration() {
  framework::Config c;
  c.identifier = utils::build_values::identifier();
  c.product_name = utils::build_values::product_name();
  c.version = utils::build_values::config_version();
  c.windows = {main_window()};
  c.updater = nlohmann::ordered_json::object();
  c.updater["active"] = true;
  c.updater["dialog"] = true;
  auto endpoints = utils::build_values::update_endpoints();
  // A bad address stops the program before this is used (run_with).
  if (const auto service = service_override(); service && service.value())
    endpoints = endpoints_at(std::move(endpoints), *service.value());
  c.updater["endpoints"] = endpoints;
  c.updater["pubkey"] = utils::build_values::update_pubkey();
  c.updater["windows"] = {{"installMode", "passive"}};
  return c;
}

framework::PackageInfo package_info() {
  return {utils::build_values::product_name(), utils::build_values::config_version(), "Quorvel team", "Quorvel",
          utils::build_values::executable_name()};
}

framework::ServedFolder step_files() {
  // Serves the step folder inside the app cache under the URL prefix /step-files/, and maps webp
  // and mp4 to their MIME types.
  return {"/step-files/", "appCache", capture::kStepFolderName, {{"webp", "image/webp"}, {"mp4", "video/mp4"}}};
}

framework::ApplicationContext build() {
  framework::ApplicationContext context;
  context.config = configuration();
  context.assets = &quorvel_embedded_pages();
  context.default_window_icon = default_window_icon();
  context.package = package_info();
  context.authority = authority();
  context.served_folder = step_files();
  // service_address reads the environment again and falls back to the built-in address. The policy
  // therefore names the override when one is set and the built-in address otherwise.
  context.content_security_policy = content_security_policy(service_address());
  return context;
}

}  // namespace zembro_lib::context
