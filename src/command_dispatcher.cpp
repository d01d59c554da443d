/*
 * Maps each page command name to a body that reads its arguments through a Reader and answers a
 * JSON value. command_dispatcher walks the static table and refuses a call from a window outside
 * the command's list. Otherwise it runs the call at once or hands it to app.spawn as a task. run
 * turns the body's value into a resolve and any std::exception into a reject carrying its message.
 * command_names reads the same table, so the list of names and the dispatcher always agree.
 */
#include "command_dispatcher.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "command_args.h"
#include "capture/focus_window.h"
#include "capture/get_active_window_data.h"
#include "capture/list_targets.h"
#include "framework/bridge/acl.h"
#include "recorder/capture_commands.h"
#include "recorder/commands.h"
#include "recorder/permission_commands.h"
#include "services/credentials.h"
#include "services/open_url.h"
#include "services/quorvel_windows.h"
#include "services/step_upload.h"

namespace zembro_lib {
namespace {

using command_args::Reader;
namespace permissions = recorder::permissions;
namespace capture_commands = recorder::capture_commands;
using Body = std::function<nlohmann::ordered_json(framework::App&, const Reader&)>;

// One table row. Lookup takes the first row whose name matches, so a repeated name would hide
// every later row that has it.
struct Command {
  std::string name;
  // True runs the body on the thread that called command_dispatcher, before it returns; false runs
  // it later as a task through app.spawn.
  bool on_main_thread;
  Body body;
  // The windows whose pages may call it; empty: every window.
  std::vector<std::string> windows = {};
};

// The sign-in tokens are read and written only by the main window's pages
// (the sign-in and the main page); no other window gets them.
const std::vector<std::string> kTokenWindows = {"main"};

// Only the main window's pages make, upload and finish the guide of a capture.
const std::vector<std::string> kGuideWindows = {"main"};

// Accepts only a JSON object that has an "id" key and passes it on whole. Anything else, such as
// null, an array or an object without "id", goes to command_args::invalid_type along with the
// expected shape.
nlohmann::json read_guide(const nlohmann::json& v) {
  if (!v.is_object() || !v.contains("id")) command_args::invalid_type(v, "a guide with an id");
  return v;
}

// Adapter that fits services::windows::from_json to Reader::required, which takes one reader
// function for each argument.
services::windows::QuorvelWindow read_window(const nlohmann::json& v) { return services::windows::from_json(v); }

// Built once on first call as a function-local static and never changed afterwards. That is why
// the references command_dispatcher hands to spawned tasks stay valid. Rows without a fourth value
// get an empty window list, so any window may call them.
const std::vector<Command>& table() {
  namespace w = services::windows;
  static const std::vector<Command> commands = {
      {"list_windows", false,
       [](framework::App&, const Reader& r) {
         // withPreview is required here, while list_screens below reads it as optional, so only
         // this command fails when the argument is left out.
         return nlohmann::json(services::list_targets::list_windows(r.required("withPreview", command_args::read_bool)));
       }},
      {"list_screens", false,
       [](framework::App&, const Reader& r) {
         return nlohmann::json(services::list_targets::list_screens(r.optional("withPreview", command_args::read_optional_bool)));
       }},
      {"get_active_window_data_command", true,
       [](framework::App&, const Reader&) { return nlohmann::json(services::get_active_window_data::get_active_window_data_command()); }},
      {"show_window", false,
       [](framework::App& app, const Reader& r) { return w::show_window(app, r.required("window", read_window)); }},
      {"close_window", false,
       [](framework::App& app, const Reader& r) { return w::close_window(app, r.required("window", read_window)); }},
      {"hide_window", false,
       [](framework::App& app, const Reader& r) { return w::hide_window(app, r.required("window", read_window)); }},
      {"focus_window", false,
       [](framework::App&, const Reader& r) {
         // The body has nothing to return, so it answers JSON null. Every command below that only
         // acts does the same.
         services::focus_window::bring_window_to_focus(r.required("windowId", command_args::read_u32));
         return nlohmann::json(nullptr);
       }},
      {"open_url", false,
       [](framework::App& app, const Reader& r) {
         services::open_url::open_url(r.required("url", command_args::read_string), app.path());
         return nlohmann::json(nullptr);
       }},
      // The sign-in page's address holds the sign-in code: it reaches the
      // browser through a private page, never a command line.
      {"open_url_privately", false,
       [](framework::App& app, const Reader& r) {
         const auto url = r.required("url", command_args::read_string);
         // Unlike open_url, which passes the app's paths directly, this passes a forwarding folder
         // derived from them, and only the main window may call it.
         services::open_url::open_url_privately(url, services::open_url::forwarding_folder(app.path()));
         return nlohmann::json(nullptr);
       },
       kTokenWindows},
      {"check_permissions", false, [](framework::App&, const Reader&) { return permissions::check_permissions(); }},
      {"request_permission", true,
       [](framework::App&, const Reader& r) {
         return nlohmann::json(permissions::request_permission(r.required("permission", permissions::permission_from_json)));
       }},
      {"open_permission_settings", false,
       [](framework::App&, const Reader& r) {
         permissions::open_permission_settings(r.required("permission", permissions::permission_from_json));
         return nlohmann::json(nullptr);
       }},
      {"start_recording", false,
       [](framework::App& app, const Reader& r) {
         const auto type = r.required("capture_target_type", command_args::read_u32);
         const auto id = r.required("target_id", command_args::read_u32);
         recorder::commands::start_recording(app, type, id);
         return nlohmann::json(nullptr);
       }},
      {"stop_recording", false,
       [](framework::App& app, const Reader&) {
         recorder::commands::stop_recording(app);
         return nlohmann::json(nullptr);
       }},
      {"pause_recording", false,
       [](framework::App&, const Reader& r) {
         recorder::commands::pause_recording(r.required("paused", command_args::read_bool));
         return nlohmann::json(nullptr);
       }},
      {"get_capture_state", false,
       [](framework::App& app, const Reader&) { return nlohmann::ordered_json(capture_commands::capture_state(app)); }},
      {"begin_capture", false,
       [](framework::App&, const Reader& r) {
         const auto guide = r.required("guide", read_guide);
         return nlohmann::json(capture_commands::begin_capture(guide, r.required("name", command_args::read_string)));
       },
       kGuideWindows},
      {"adopt_capture", false,
       [](framework::App&, const Reader& r) {
         const auto guide = r.required("guide", read_guide);
         return nlohmann::json(capture_commands::adopt_capture(guide, r.required("name", command_args::read_string)));
       },
       kGuideWindows},
      {"move_capture", false,
       [](framework::App&, const Reader& r) {
         const auto guide = r.required("guide", read_guide);
         return nlohmann::json(capture_commands::move_capture(guide, r.required("name", command_args::read_string)));
       },
       kGuideWindows},
      {"save_step_upload", false,
       [](framework::App&, const Reader& r) {
         const auto step = r.required("stepNum", command_args::read_u32);
         capture_commands::save_step_upload(step, r.required("marks", capture_commands::read_upload_marks));
         return nlohmann::json(nullptr);
       },
       kGuideWindows},
      {"put_step_file", false,
       [](framework::App& app, const Reader& r) {
         namespace upload = services::step_upload;
         const auto step = r.required("stepNum", command_args::read_u32);
         // kind must be one of the two listed unit values, "webp" or "mp4"; the allowed list is
         // given inline to read_unit_enum.
         const auto kind = r.required("kind", [](const nlohmann::json& v) {
           return command_args::read_unit_enum(v, {"webp", "mp4"});
         });
         upload::Piece piece;
         piece.url = r.required("url", command_args::read_string);
         piece.start = r.required("start", command_args::read_u64);
         piece.end = r.required("end", command_args::read_u64);
         piece.content_range = r.optional("contentRange", command_args::read_optional_string);
         // timeoutMs arrives as a 32-bit count of milliseconds. For example, 30000 becomes a
         // 30-second Piece::limit.
         piece.limit = std::chrono::milliseconds(r.required("timeoutMs", command_args::read_u32));
         // The filled Piece is moved into the upload call, and the upload module's own to_json
         // shapes the answer.
         return upload::to_json(upload::put_step_file(app, step, kind, std::move(piece)));
       },
       kGuideWindows},
      {"end_capture", false,
       [](framework::App& app, const Reader&) {
         capture_commands::end_capture(app);
         return nlohmann::json(nullptr);
       },
       kGuideWindows},
      {"get_credential", false,
       [](framework::App&, const Reader& r) {
         const auto value = services::credentials::keeper().get(r.required("name", command_args::read_string));
         // A name with no stored value answers JSON null instead of failing the call.
         return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
       },
       kTokenWindows},
      {"set_credential", false,
       [](framework::App&, const Reader& r) {
         const auto name = r.required("name", command_args::read_string);
         services::credentials::keeper().set(name, r.required("value", command_args::read_string));
         return nlohmann::json(nullptr);
       },
       kTokenWindows},
      {"take_web_storage_tokens", false,
       [](framework::App& app, const Reader& r) {
         const auto data = app.path().app_data();
         // Without an app-data folder there is nowhere to put the marker file, so this throw
         // reaches run's catch and the call is rejected with this message.
         if (!data) throw std::runtime_error("no data folder for the program");
         // Reads one optional token. An explicit JSON null counts the same as a missing key; any
         // other value must pass read_string.
         const auto token = [&r](const char* key) {
           return r.optional(key, [](const nlohmann::json& v) -> std::optional<std::string> {
             if (v.is_null()) return std::nullopt;
             return command_args::read_string(v);
           });
         };
         // The marker file path under the app-data folder is passed along with both tokens, and
         // take_from_web_storage's result becomes the answer.
         return nlohmann::json(services::credentials::take_from_web_storage(
             *data / ".tokens-taken-from-web-storage", token("accessToken"), token("refreshToken")));
       },
       kTokenWindows},
      {"delete_credential", false,
       [](framework::App&, const Reader& r) {
         services::credentials::keeper().remove(r.required("name", command_args::read_string));
         return nlohmann::json(nullptr);
       },
       kTokenWindows},
  };
  return commands;
}

// The Reader, the body and resolve all sit inside the try, so an exception from any of them ends
// in reject.
void run(const Command& command, framework::App& app, const framework::Invocation& invocation) {
  try {
    const Reader reader(command.name, invocation.args);
    invocation.responder.resolve(command.body(app, reader));
  } catch (const std::exception& e) {
    // Only argument reading (with the credential names' allowlist) and a
    // refused address fail a call; the bodies answer their usual value.
    invocation.responder.reject(e.what());
  }
}

}  // namespace

bool command_dispatcher(framework::App& app, framework::Invocation& invocation) {
  // Linear search in table order; the first row whose name matches decides the call.
  for (const auto& command : table()) {
    if (command.name != invocation.command) continue;
    // An empty list admits any window; otherwise the calling window's label must match exactly.
    // For example, get_credential from "qv_about" is refused, because kTokenWindows holds only
    // "main".
    if (!command.windows.empty() &&
        std::find(command.windows.begin(), command.windows.end(), invocation.window_label) == command.windows.end()) {
      invocation.responder.reject(framework::acl::refusal(command.name));
      // The refusal already answered the call, so it is reported as handled; returning false would
      // let the framework treat a known name as unknown.
      return true;
    }
    if (command.on_main_thread) {
      run(command, app, invocation);
    } else {
      // The task copies app and invocation because this function returns before the task runs.
      // command is captured by reference, which holds because the table is static. mutable lets
      // the copied App bind to run's non-const App& parameter.
      app.spawn([&command, app, invocation]() mutable { run(command, app, invocation); });
    }
    return true;
  }
  // No row has this name.
  return false;
}

const std::vector<std::string>& command_names() {
  // Computed once from the table, so the names keep table order and never change.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& c : table()) n.push_back(c.name);
    return n;
  }();
  return names;
}

}  // namespace zembro_lib
