/*
 * Builds the framework's plugins. Each Plugin has a name, an optional setup run with the App, and
 * an optional command handler. A handler returns false for a command it does not take and leaves
 * the call unanswered; it returns true once it has resolved or rejected the call's responder.
 * Callbacks that outlive setup hold their own copy of the App.
 */
#include "framework/plugins.h"

#include "framework/global_shortcut.h"
#include "framework/log.h"
#include "framework/sentry.h"
#include "framework/single_instance.h"

namespace framework::plugins {

Plugin sentry_bridge() {
  Plugin p;
  p.name = "sentry";
  p.command = [](App&, Invocation& call) {
    // A command that is not one of the sentry page commands returns false without touching the
    // responder.
    if (!sentry::is_page_command(call.command)) return false;
    try {
      call.responder.resolve(sentry::handle_page_command(sentry::client(), call.command, call.args));
    } catch (const std::invalid_argument& e) {
      call.responder.reject(e.what());
    }
    return true;
  };
  return p;
}

Plugin registered(std::string name) { return Plugin{std::move(name), nullptr, nullptr}; }

// The services come back in the order written here; "image" and "webview" are name-only entries
// with no setup or command.
std::vector<Plugin> framework_services() {
  return {event(),          app_info(),           path(),           window(),           resources(),
          registered("image"), menu(), tray(), registered("webview")};
}

Plugin log(std::string stem, std::uintmax_t size_limit) {
  Plugin p;
  p.name = "log";
  p.setup = [stem, size_limit](App& app) {
    // When no log folder is known (no absolute XDG_STATE_HOME and no HOME), no file is opened.
    // Records still reach the console and the pages.
    if (auto folder = app.path().app_log()) log::open_file(*folder, stem, size_limit);
    log::forward_to([app](const std::string& message, int level) {
      app.emit("log://log", {{"message", message}, {"level", level}});
    });
  };
  p.command = [](App&, Invocation& call) {
    if (call.command != "log") return false;
    const auto& a = call.args;
    // 1 trace, 2 debug, 3 info, 4 warn, 5 error.
    if (!a.is_object() || !a.contains("level") || !a["level"].is_number_integer() || a["level"].get<int>() < 1 ||
        a["level"].get<int>() > 5) {
      // A level of 0, 6, 3.5 or "3" is rejected here, before any logger is made.
      call.responder.reject("invalid argument `level`: expected 1 (trace) to 5 (error)");
      return true;
    }
    const int level = a["level"].get<int>();
    // A missing or non-string message is logged as an empty line rather than rejected.
    const std::string message = a.contains("message") && a["message"].is_string() ? a["message"].get<std::string>() : "";
    std::string target = "webview";
    // A location "main.js:10" gives the target "webview:main.js:10"; log::get keeps one logger per
    // distinct target.
    if (a.contains("location") && a["location"].is_string()) target += ":" + a["location"].get<std::string>();
    const auto logger = log::get(target);
    switch (level) {
      // The message is passed as the argument to "{}", so braces in page text are not read as
      // format fields. The loggers are set to Info, so trace and debug records from the pages are
      // dropped.
      case 1: logger->trace("{}", message); break;
      case 2: logger->debug("{}", message); break;
      case 3: logger->info("{}", message); break;
      case 4: logger->warn("{}", message); break;
      default: logger->error("{}", message); break;
    }
    call.responder.resolve(nullptr);
    return true;
  };
  return p;
}

Plugin process() {
  Plugin p;
  p.name = "process";
  p.command = [](App& app, Invocation& call) {
    if (call.command == "exit") {
      // A missing code exits with 0, and so does a non-integer code such as "1" or 1.5.
      const auto& code = call.args.contains("code") ? call.args["code"] : nlohmann::json(0);
      // The call is resolved before app.exit, so its answer is sent ahead of the exit.
      call.responder.resolve(nullptr);
      app.exit(code.is_number_integer() ? code.get<int>() : 0);
      return true;
    }
    if (call.command == "restart") {
      call.responder.resolve(nullptr);
      app.restart();
      return true;
    }
    return false;
  };
  return p;
}

Plugin global_shortcut(std::vector<std::string> shortcuts, ShortcutHandler handler) {
  Plugin p;
  p.name = "global-shortcut";
  p.setup = [accelerators = std::move(shortcuts), handler = std::move(handler)](App& app) {
    std::vector<global_shortcut::Shortcut> parsed;
    for (const auto& a : accelerators)
      if (auto s = global_shortcut::parse(a)) parsed.push_back(*s);
    // `mutable` lets the lambda call its own copies of app and handler as non-const.
    global_shortcut::start(std::move(parsed), [app, handler](const global_shortcut::Shortcut& s, bool pressed) mutable {
      handler(app, s.text(), pressed);
    });
  };
  return p;
}

Plugin single_instance(SecondInstanceHandler on_second) {
  Plugin p;
  p.name = "single-instance";
  p.setup = [on_second = std::move(on_second)](App& app) {
    // Being static, the guard lives on after setup returns; running this setup again would replace
    // it.
    static std::optional<SingleInstance> guard;  // held for the life of the process
    try {
      guard = SingleInstance::acquire(
          SingleInstance::default_path(app.path()),
          [app, on_second](std::vector<std::string> args, std::string cwd) mutable { on_second(app, args, cwd); },
          [app](std::function<void()> task) { app.spawn(std::move(task)); });
      if (!guard) std::exit(0);  // the running program has our arguments
    } catch (const std::exception& e) {
      // If the guard cannot be set up, this is logged at Info and the program carries on without
      // it.
      log::get("framework::single_instance")->info("running without the single-instance guard: {}", e.what());
    }
  };
  return p;
}

Plugin autostart(std::vector<std::string> args) {
  Plugin p;
  p.name = "autostart";
  // Registered only: nothing switches the login item on.
  p.setup = [args = std::move(args)](App&) { (void)args; };
  return p;
}

}  // namespace framework::plugins
