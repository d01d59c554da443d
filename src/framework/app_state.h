#pragma once
// The application's shared record and the helpers its sources share: the
// page bridge (bridge/dispatch.cpp), the asset scheme (assets/scheme.cpp),
// window building (window/builder.cpp) and the window calls (window/calls.cpp).
// For the framework's own sources only: it brings GTK and WebKit.

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/bridge/message.h"
#include "framework/bridge/outbox.h"
#include "framework/log.h"
#include "framework/runtime/main_thread.h"
#include "framework/runtime/tasks.h"
#include "framework/webview/reload_budget.h"

namespace framework {

struct AppState;

// One open window. Lives on the main thread; the registry below maps labels
// to records for lookups from any thread.
struct WindowRecord {
  std::string label;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool minimized = false;
  bool loaded = false;
  ReloadBudget reloads;  // after its web process ended
  std::weak_ptr<AppState> app;  // for what a window's failure offers the user
  std::string bridge_key = bridge_message::new_key();  // known only to the bridge script of this window's pages
};

// Process-wide and never destroyed: a task may hold the last copy of the
// application, and the runtime must not be torn down from its own worker.
TaskRuntime& process_tasks();

struct AppState {
  ApplicationContext context;
  PathResolver paths;
  TaskRuntime& tasks = process_tasks();
  Resources resources;
  std::vector<Plugin> plugins;
  CommandHandler handler;
  std::function<void(const std::string&)> open_web_link;  // a web address the user followed, for the browser
  WebKitWebContext* web_context = nullptr;
  int exit_code = 0;
  bool restart = false;
  std::function<void(App&, const std::string&)> on_termination;  // Builder::on_termination
  bool terminating = false;  // main thread only: an ending was asked for

  PageOutbox outbox;  // what goes to the pages, gathered per delivery

  mutable std::mutex registry_mutex;
  std::map<std::string, WindowRecord*> registry;  // guarded; records owned by the main thread

  AppState(ApplicationContext c, std::vector<Plugin> p, CommandHandler h)
      : context(std::move(c)), paths(context.config.identifier), plugins(std::move(p)), handler(std::move(h)) {}

  WindowRecord* find(const std::string& label) const {
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(label);
    return it == registry.end() ? nullptr : it->second;
  }
};

namespace app_detail {

inline const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("framework::app");
  return l;
}

inline std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Hands the pages what waits in the outbox for a delivery of `pace`. Main thread.
void deliver_outbox(AppState& state, PageOutbox::Pace pace);

// Sends a call on the page bridge's object ("__event(...)") to the window
// `label`, or to every window, through the outbox. From any thread.
void send_to_pages(const std::shared_ptr<AppState>& state, std::optional<std::string> label, std::string call,
                   PageOutbox::Pace pace = PageOutbox::Pace::Now);

// Looks the window up on the main thread and runs `action` on it; throws
// when the window is gone.
template <typename F>
auto with_window(const std::shared_ptr<AppState>& state, const std::string& label, F action) {
  using Result = decltype(action(std::declval<WindowRecord&>()));
  if constexpr (std::is_void_v<Result>) {
    main_thread::run_sync([&] {
      WindowRecord* r = state->find(label);
      if (!r) throw std::runtime_error("window not found: " + label);
      action(*r);
    });
  } else {
    Result result{};
    main_thread::run_sync([&] {
      WindowRecord* r = state->find(label);
      if (!r) throw std::runtime_error("window not found: " + label);
      result = action(*r);
    });
    return result;
  }
}

// The page bridge's entry: the handler of a window's "quorvel" script
// messages. `label` names the window it was connected for.
void connect_bridge(const std::shared_ptr<AppState>& state, WebKitUserContentManager* content, const std::string& label);

// Serves the built-in pages and files under quorvel:// to every window of
// the application's web context.
void register_asset_scheme(AppState& state);

// Builds a window with its page on the main thread; throws
// std::runtime_error when the label is taken.
WindowRecord* build_on_main(const std::shared_ptr<AppState>& state, const WindowConfig& config);

// The icon as a pixbuf, or null when it holds no picture; the caller owns it.
GdkPixbuf* icon_pixbuf(const Icon& icon);

}  // namespace app_detail
}  // namespace framework
