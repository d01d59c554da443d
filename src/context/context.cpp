/*
 * Assembles the application context from values fixed when the program is compiled. The product
 * name, identifier and executable name come from QUORVEL_ macros; the version, update endpoints
 * and signing key come from the build-value functions. build fills one context from configuration,
 * package_info, authority and the default icon, and points it at the embedded page table.
 */
#include "context/context.h"

// Declared outside the namespace so it names a global function. build keeps only its address, so
// the table must outlive the context.
const framework::AssetTable& quorvel_embedded_pages();

namespace zembro_lib::context {

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = QUORVEL_PRODUCT_NAME;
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
  c.identifier = QUORVEL_IDENTIFIER;
  c.product_name = QUORVEL_PRODUCT_NAME;
  c.version = config_version();
  c.windows = {main_window()};
  c.updater = nlohmann::ordered_json::object();
  c.updater["active"] = true;
  c.updater["dialog"] = true;
  c.updater["endpoints"] = update_endpoints();
  c.updater["pubkey"] = update_pubkey();
  // The updater's settings are written as a JSON object, and on Windows it installs in passive
  // mode.
  c.updater["windows"] = {{"installMode", "passive"}};
  return c;
}

framework::PackageInfo package_info() {
  return {QUORVEL_PRODUCT_NAME, config_version(), "Quorvel team", "Quorvel", QUORVEL_EXECUTABLE_NAME};
}

framework::ApplicationContext build() {
  framework::ApplicationContext context;
  context.config = configuration();
  context.assets = &quorvel_embedded_pages();
  context.default_window_icon = default_window_icon();
  context.package = package_info();
  context.authority = authority();
  return context;
}

}  // namespace zembro_lib::context
