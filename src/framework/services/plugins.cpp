/*
 * Builds the Plugin values behind several framework services: each gets a name and, where it needs
 * them, a setup callback that receives the App and a command callback that returns false for
 * commands it does not own and true once it has resolved or rejected the call. The single-instance
 * code shares one process-lifetime Guard between claim, deliver, run_or_queue and the plugin's
 * setup. claim takes the guard once; tasks for later launches wait in run_or_queue until setup
 * stores the App and handler, then run on the App, and deliver hands each launch to the handler.
 */
#include "framework/services/plugins.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/crash/sentry.h"
#include "framework/log.h"
#include "framework/session/global_shortcut.h"
#include "framework/session/single_instance.h"
#include "utils/process_lifetime.h"
#include "utils/text.h"

namespace framework::plugins {

Plugin sentry_bridge() {
  Plugin p;
  p.name = "sentry";
  // Only std::invalid_argument becomes a rejection; any other exception from the handler leaves
  // this lambda.
  p.command = [](App&, Invocation& call) {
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

// Neither setup nor command is set, so the plugin holds its name and nothing else.
Plugin registered(std::string name) { return Plugin{std::move(name), nullptr, nullptr}; }

std::vector<Plugin> framework_services() {
  return {event(),          app_info(),           path(),           window(),           resources(),
          registered("image"), menu(), tray(), registered("webview")};
}

Plugin log(std::string stem, std::uintmax_t size_limit) {
  Plugin p;
  p.name = "log";
  // When the App has no log folder, file logging is skipped but forwarding to crash reports and
  // pages still starts.
  p.setup = [stem, size_limit](App& app) {
    if (auto folder = app.path().app_log()) log::open_file(*folder, stem, size_limit);
    // The lambda captures a copy of the App, because it outlives this setup call.
    log::forward_to([app](const std::string& message, int level) {
      // The record goes into crash reports from here, once; the pages print it and send back none.
      sentry::client().add_breadcrumb({{"category", "log"}, {"level", sentry::breadcrumb_level(level)}, {"message", message}});
      app.emit_unhurried("log://log", {{"message", message}, {"level", level}});
    });
  };
  p.command = [](App&, Invocation& call) {
    if (call.command != "log") return false;
    const auto& a = call.args;
    // 1 trace, 2 debug, 3 info, 4 warn, 5 error.
    if (!a.is_object() || !a.contains("level") || !a["level"].is_number_integer() || a["level"].get<int>() < 1 ||
        a["level"].get<int>() > 5) {
      call.responder.reject("invalid argument `level`: expected 1 (trace) to 5 (error)");
      return true;
    }
    const int level = a["level"].get<int>();
    // A page's text stays on its one line of the log.
    const std::string message = zembro_lib::utils::text::one_line(
        a.contains("message") && a["message"].is_string() ? a["message"].get<std::string>() : "");
    // The location, made one line, follows a colon, so each location the page gives logs under its
    // own logger name.
    std::string target = "webview";
    if (a.contains("location") && a["location"].is_string())
      target += ":" + zembro_lib::utils::text::one_line(a["location"].get<std::string>());
    const auto logger = log::get(target);
    switch (level) {
      case 1: logger->trace("{}", message); break;
      case 2: logger->debug("{}", message); break;
      case 3: logger->info("{}", message); break;
      case 4: logger->warn("{}", message); break;
      // Only level 5 reaches this case, since the range was checked above.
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
      // A missing or non-integer code exits with 0; for example {"code": 2.5} exits 0.
      const auto& code = call.args.contains("code") ? call.args["code"] : nlohmann::json(0);
      // Resolved before exiting so that the page gets its answer first.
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
  // Accelerators that global_shortcut::parse rejects are dropped without a message.
  p.setup = [accelerators = std::move(shortcuts), handler = std::move(handler)](App& app) {
    std::vector<global_shortcut::Shortcut> parsed;
    for (const auto& a : accelerators)
      if (auto s = global_shortcut::parse(a)) parsed.push_back(*s);
    global_shortcut::start(std::move(parsed), [app, handler](const global_shortcut::Shortcut& s, bool pressed) mutable {
      handler(app, s.text(), pressed);
    });
  };
  return p;
}

namespace {

// The guard of this process, taken once, and where its later launches go:
// queued until the plugin has the application, then run on its task runtime.
struct Guard {
  // Guards every field below.
  std::mutex mutex;
  // Makes the body of claim run once, even when both claim_single_instance and the plugin's setup
  // call it.
  bool claimed = false;
  std::optional<SingleInstance> instance;  // held for the life of the process
  std::string unguarded;                   // why there is none, logged once logging runs
  // Empty until the plugin's setup runs; while empty, run_or_queue queues and deliver drops the
  // launch.
  std::optional<App> app;
  SecondInstanceHandler on_second;
  std::vector<std::function<void()>> waiting;
};

// The listener thread may still use it at exit.
Guard& guard() { return zembro_lib::utils::process_lifetime<Guard>(); }

// Copies the App and handler under the lock and calls the handler outside it, so a long handler
// never holds the mutex.
void deliver(std::vector<std::string> args, std::string cwd) {
  auto& g = guard();
  std::optional<App> app;
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(g.mutex);
    app = g.app;
    handler = g.on_second;
  }
  if (app && handler) handler(*app, args, cwd);
}

void run_or_queue(std::function<void()> task) {
  auto& g = guard();
  std::unique_lock lock(g.mutex);
  if (!g.app) {
    g.waiting.push_back(std::move(task));
    return;
  }
  // The App is copied so that the lock can be released before spawn.
  const App app = *g.app;
  lock.unlock();
  app.spawn(std::move(task));
}

void claim(const PathResolver& paths, const std::string& product) {
  auto& g = guard();
  {
    std::lock_guard lock(g.mutex);
    if (g.claimed) return;
    g.claimed = true;
  }
  try {
    // The guard is acquired with deliver as the launch handler and run_or_queue as its task
    // runner; an empty result means another process holds the guard.
    auto instance = SingleInstance::acquire(SingleInstance::default_path(paths), deliver, run_or_queue);
    if (!instance) std::exit(0);  // the running program has our arguments
    std::lock_guard lock(g.mutex);
    g.instance = std::move(instance);
  } catch (const HandOverError& e) {
    std::fprintf(stderr, "%s is already running, but it did not take this launch (%s); not starting a second copy\n",
                 product.c_str(), e.what());
    std::exit(1);
  } catch (const std::exception& e) {
    std::lock_guard lock(g.mutex);
    g.unguarded = e.what();
  }
}

}  // namespace

void claim_single_instance(const std::string& identifier, const std::string& product) {
  claim(PathResolver(identifier), product);
}

Plugin single_instance(SecondInstanceHandler on_second) {
  Plugin p;
  p.name = "single-instance";
  p.setup = [on_second = std::move(on_second)](App& app) {
    // A no-op when claim_single_instance has already run.
    claim(app.path(), app.context().package.name);
    auto& g = guard();
    std::vector<std::function<void()>> waiting;
    std::string unguarded;
    {
      std::lock_guard lock(g.mutex);
      g.app = app;
      g.on_second = on_second;
      // Tasks queued before the App was known are taken under the lock and spawned after it is
      // released; later tasks go to spawn through run_or_queue directly.
      waiting.swap(g.waiting);
      unguarded = g.unguarded;
    }
    if (!unguarded.empty())
      log::get("framework::single_instance")->info("running without the single-instance guard: {}", unguarded);
    for (auto& task : waiting) app.spawn(std::move(task));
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
