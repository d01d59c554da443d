// The command grants compiled into the program: which framework and service
// commands the pages may call, from which windows, and the file scope.

#include "context/program_context.h"

namespace zembro_lib::context {
namespace {

// One service's granted commands, as pointers to string literals.
struct Service {
  const char* name;
  std::vector<const char*> commands;
};

// Every granted command, by service ("plugin:<service>|<command>").
const std::vector<Service>& granted() {
  // Built once on first use. authority walks it to make one grant key per command.
  static const std::vector<Service> services = {
      {"app", {"default_window_icon", "name", "framework_version", "version"}},
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "remove", "rename", "write", "write_file"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"sentry", {"breadcrumb", "envelope"}},
      {"shell", {"open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title",
        "center", "close", "create", "hide", "maximize", "minimize", "set_focus", "set_position", "set_size", "show",
        "start_dragging", "unmaximize", "unminimize"}},
  };
  return services;
}

}  // namespace

// Builds the framework authority from three parts: a fixed list of manifest keys, a grant map from
// each command key to a single shared entry, and the file paths the pages may reach.
framework::Authority authority() {
  framework::Authority a;
  a.manifest_keys = {"autostart", "clipboard-manager", "core",      "core:app",   "core:event",      "core:image",
                     "core:menu", "core:path",         "core:resources", "core:tray", "core:webview", "core:window",
                     "dialog",    "fs",                "global-shortcut", "log",      "openurl",      "os",
                     "positioner", "process",          "sentry",    "shell",      "store",           "updater"};
  // One entry for every key: pages of the program's own windows.
  const framework::GrantEntry entry{
      true, {"qv_about", "qv_permissions_settings", "qv_recording_panel", "qv_target_picker", "main"}, {}};
  // Each command becomes one key of the form plugin:service|command; for example, service "window"
  // with command "show" gives "plugin:window|show". Every key maps to a one-element list holding
  // the same entry. That entry names "main" and the four qv_ window labels, so all five windows
  // may call every granted command. Assignment replaces any earlier value for a key.
  for (const auto& service : granted())
    for (const char* command : service.commands)
      a.grants[std::string("plugin:") + service.name + "|" + command] = {entry};
  // File access is limited to everything under the app-config and app-cache folders.
  a.fs_allow = {"$APPCONFIG/**", "$APPCACHE/**"};
  return a;
}

}  // namespace zembro_lib::context
