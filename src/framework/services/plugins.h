#pragma once
// The framework services, each a plugin reached from the pages as
// "plugin:<name>|<command>".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace framework::plugins {

// The framework's own services, registered by every Builder before the
// application's: event, app, path, window, resources, menu, tray, and the
// names of image and webview.
std::vector<Plugin> framework_services();

// Events between pages through the core: "emit" {event, payload} reaches
// every window, "emit_to" {target, event, payload} the window labelled
// `target` (a label, or an object with a `label`). "listen" {event} answers a
// listener id and "unlisten" {event, eventId} acknowledges: every window
// gets every event and its bridge hands it only to its own listeners.
Plugin event();

// "version", "name" (package information), "framework_version", and
// "default_window_icon": {width, height, rgba} with `rgba` the Base64 of the
// 8-bit RGBA rows from the top, or null when there is no icon.
Plugin app_info();

// "platform" "linux", "family" "unix", "os_type" "linux", "version", "arch"
// ("x86_64", "aarch64", ...), "locale" (BCP 47, or null), "exe_extension" "".
// Every page also gets window.__QUORVEL_OS__ with the same values.
Plugin os();

// Application folders and path text operations; see services/path.h.
Plugin path();

// Window queries and actions; the target is the calling window unless the
// argument `label` names another.
Plugin window();

// "close" {rid}: drops a handle of any service.
Plugin resources();

// Menus of plain items and tray icons; see services/tray.h.
Plugin menu();
Plugin tray();

// The ten file commands. Every path is checked against the file scope of
// the command grants (services/fs_scope.h); a path outside fails with
// "forbidden path: <path>". A path is absolute, or a file:// URL, or relative
// to options.baseDir (a folder name of services/path.h). Binary data is
// Base64 text (an array of byte values is also taken for `data`).
//   read_file {path} -> Base64 text of the file's bytes; a file larger than
//     kReadFileLimit fails ("... more than the <limit> this command answers whole")
//   write_file {path, data, options?: {append, create (default true), createNew}} -> null
//   open {path, options?: {read, write, append, truncate, create, createNew}} -> rid
//   write {rid, data} -> number of bytes written
//   exists {path} -> bool
//   mkdir {path, options?: {recursive}} -> null
//   read_dir {path} -> [{name, isDirectory, isFile, isSymlink}]
//   remove {path, options?: {recursive}} -> null
//   rename {oldPath, newPath} -> null     copy_file {fromPath, toPath} -> null
Plugin fs();
inline constexpr std::uintmax_t kReadFileLimit = 64 * 1024 * 1024;

// Key-value stores in JSON files under the configuration folder; see
// services/store.h.
Plugin store();

// "write_text" {text}: puts the text on the clipboard.
Plugin clipboard();

// "ask" (Yes/No), "confirm" (OK/Cancel) and "message" (OK) as modal GTK
// dialogs over the calling window, each {message, title?, kind?} with kind
// "info", "warning" or "error"; ask and confirm answer true on Yes/OK.
Plugin dialog();

// Crash-report bridge: the pages' report envelopes and breadcrumbs go to the
// core's error-reporting client.
Plugin sentry_bridge();

// A service that is registered under its name and answers no command yet.
Plugin registered(std::string name);

// Logging: opens "<stem>.log" in the application's log folder, forwards every
// record to the pages as "log://log", and takes the pages' own records.
Plugin log(std::string stem = "quorvel", std::uintmax_t size_limit = 500000);

// The updater, configured from the context's `updater` settings when it is
// registered (endpoints that are not https are refused there):
//   check {} -> null, or {rid, available: true, currentVersion, version, date, body, rawJson}
//   download_and_install {rid, onEvent: <channel>} -> null once installed;
//     the channel gets {event: "Started", data: {contentLength}},
//     {event: "Progress", data: {chunkLength}} and {event: "Finished"}.
// The package replaces the folder of the running executable when that is the
// program's application folder (its manifest names the context's
// identifier), or `install_folder` when one is given (tests); from any other
// folder the install fails saying that the program cannot update itself there.
struct UpdaterOptions {
  std::optional<std::filesystem::path> install_folder;
};
Plugin updater(UpdaterOptions options = {});

// Process control: exit with a code, restart.
Plugin process();

// Global shortcuts in the "CmdOrCtrl+Shift+Alt+I" form; the handler gets
// the shortcut's text form and whether it was pressed (else released).
using ShortcutHandler = std::function<void(App&, const std::string& shortcut, bool pressed)>;
Plugin global_shortcut(std::vector<std::string> shortcuts, ShortcutHandler handler);

// Single-instance guard: a later launch hands its arguments and working
// folder to the running program (called on a task) and exits 0.
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
Plugin single_instance(SecondInstanceHandler on_second);

// Takes the single-instance guard for `identifier` before any other start-up
// work, so that a later launch touches nothing of the running program's (its
// log, its shortcuts, its folders): a launch handed to the running program
// ends here with exit code 0; one the running program did not take ends with
// exit code 1 and the cause on standard error, naming `product`. Later
// launches wait until the `single_instance` plugin above has the application.
// Without this call the plugin takes the guard itself when it is set up.
void claim_single_instance(const std::string& identifier, const std::string& product);

// Login item: a launch entry that would start the program with `args`.
Plugin autostart(std::vector<std::string> args);

}  // namespace framework::plugins
