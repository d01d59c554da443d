// The application: its windows by label, events to the pages, the task
// runtime and the event loop (App), and its start (Builder). The page bridge
// is in bridge/dispatch.cpp, the quorvel:// scheme in assets/scheme.cpp,
// window building in window/builder.cpp and the window calls in window/calls.cpp.

#include "framework/app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "framework/app_state.h"
#include "framework/runtime/executable.h"
#include "framework/services/plugins.h"
#include "framework/webview/setup.h"
#include "utils/process_lifetime.h"

namespace framework {

using app_detail::build_on_main;
using app_detail::evaluate;
using app_detail::json_text;

// Every AppState's tasks member refers to this one runtime, so all applications in the process
// share its workers.
TaskRuntime& process_tasks() { return zembro_lib::utils::process_lifetime<TaskRuntime>(); }

// ---- App ----

namespace {

// Both the event name and the payload go through json_text, so quotes or odd characters in a name
// arrive as a JavaScript string literal, for example __event("ready",{}).
std::string event_call(const std::string& event, const nlohmann::json& payload) {
  return "__event(" + json_text(event) + "," + json_text(payload) + ")";
}

}  // namespace

App::App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

// Has no plugins and no command handler, and no event loop delivers what is posted to the main
// thread.
App App::headless(ApplicationContext context) {
  return App(std::make_shared<AppState>(std::move(context), std::vector<Plugin>{}, CommandHandler{}));
}

// The returned Window holds only the state and the label. Each later call looks the label up
// again, so a window closed in between makes that call throw.
std::optional<Window> App::get_window(const std::string& label) const {
  if (!state_->find(label)) return std::nullopt;
  return Window(state_, label);
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(state_->registry_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, record] : state_->registry) labels.push_back(label);
  return labels;
}

// run_sync waits for the main thread, so the window is registered by the time its Window handle is
// returned.
Window App::build_window(const WindowConfig& config) const {
  main_thread::run_sync([&] { build_on_main(state_, config); });
  return Window(state_, config.label);
}

// GDK gives the geometry in logical pixels; multiplying by the integer scale gives device pixels.
// For example, 1920×1080 at scale 2 becomes 3840×2160. There is no result when the display has no
// primary monitor.
std::optional<Monitor> App::primary_monitor() const {
  std::optional<Monitor> result;
  main_thread::run_sync([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) throw std::runtime_error("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    result = Monitor{model ? model : "", geometry.x * scale, geometry.y * scale, geometry.width * scale,
                     geometry.height * scale, static_cast<double>(scale)};
  });
  return result;
}

namespace app_detail {

// The registry lock is held while scripts are evaluated, so no record can leave the registry
// between taking the labels and using their views.
void deliver_outbox(AppState& state, PageOutbox::Pace pace) {
  std::lock_guard lock(state.registry_mutex);
  std::vector<std::string> labels;
  labels.reserve(state.registry.size());
  for (const auto& entry : state.registry) labels.push_back(entry.first);
  for (const auto& [label, script] : state.outbox.take(pace, labels)) evaluate(state.registry.at(label)->view, script);
}

void send_to_pages(const std::shared_ptr<AppState>& state, std::optional<std::string> label, std::string call,
                   PageOutbox::Pace pace) {
  // When add reports None, no delivery is scheduled for this call. NextTurn posts one to the main
  // thread's next turn; any other answer waits kUnhurriedMs so more calls can gather.
  const auto delivery = state->outbox.add(std::move(label), std::move(call), pace);
  if (delivery == PageOutbox::Delivery::None) return;
  const auto due = delivery == PageOutbox::Delivery::NextTurn ? PageOutbox::Pace::Now : PageOutbox::Pace::Unhurried;
  // The delivery holds only a weak pointer, so a pending delivery does not keep the application
  // alive; once the state is gone it does nothing.
  auto deliver = [weak = std::weak_ptr<AppState>(state), due] {
    if (auto s = weak.lock()) deliver_outbox(*s, due);
  };
  if (due == PageOutbox::Pace::Now)
    main_thread::post(std::move(deliver));
  else
    main_thread::post_after(PageOutbox::kUnhurriedMs, std::move(deliver));
}

}  // namespace app_detail

void App::emit(const std::string& event, const nlohmann::json& payload) const {
  app_detail::send_to_pages(state_, std::nullopt, event_call(event, payload));
}

void App::emit_unhurried(const std::string& event, const nlohmann::json& payload) const {
  app_detail::send_to_pages(state_, std::nullopt, event_call(event, payload), PageOutbox::Pace::Unhurried);
}

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const {
  app_detail::send_to_pages(state_, label, event_call(event, payload));
}

void App::spawn(std::function<void()> task) const { state_->tasks.spawn(std::move(task)); }
void App::run_on_main(std::function<void()> work) const { main_thread::post(std::move(work)); }
void App::run_on_main_sync(const std::function<void()>& work) const { main_thread::run_sync(work); }
const PathResolver& App::path() const { return state_->paths; }
const ApplicationContext& App::context() const { return state_->context; }
Resources& App::resources() const { return state_->resources; }

// The loop quits even when the state is already gone; the code is stored only if the state still
// exists for run to read.
void App::exit(int code) const {
  std::weak_ptr<AppState> weak = state_;
  main_thread::post([weak, code] {
    if (auto s = weak.lock()) s->exit_code = code;
    gtk_main_quit();
  });
}

// terminating is touched only in this main-thread task, so exchange needs no lock. A second
// request is logged and dropped. Without a handler the loop ends with exit_code unchanged, 0
// unless exit set it.
void App::terminate(const std::string& why) const {
  std::weak_ptr<AppState> weak = state_;
  main_thread::post([weak, why] {
    auto s = weak.lock();
    if (!s) return;
    if (std::exchange(s->terminating, true)) {
      app_detail::logger()->info("Asked to end ({}) while ending already", why);
      return;
    }
    if (!s->on_termination) {
      app_detail::logger()->info("Asked to end ({})", why);
      gtk_main_quit();
      return;
    }
    App app(s);
    s->on_termination(app, why);
  });
}

// run reads the restart flag after gtk_main returns and then re-executes the program.
void App::restart() const {
  std::weak_ptr<AppState> weak = state_;
  main_thread::post([weak] {
    if (auto s = weak.lock()) s->restart = true;
    gtk_main_quit();
  });
}

// ---- Builder ----

// The framework's own services come first, as they are part of every application.
Builder::Builder() : plugins_(plugins::framework_services()) {}
// Appends after the framework's services, so set-up runs in registration order after theirs.
Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
// Each setter from here on replaces any earlier value rather than adding to it, and returns the
// builder for chaining.
Builder& Builder::setup(std::function<void(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::on_web_link(std::function<void(const std::string&)> open) {
  open_web_link_ = std::move(open);
  return *this;
}
Builder& Builder::on_termination(Termination handler) {
  on_termination_ = std::move(handler);
  return *this;
}

namespace {

// SIGTERM (a logout, `kill`, a service manager), SIGINT and SIGHUP reach the
// event loop through GLib's own signal source (its handler only wakes the
// loop), and end the application as App::terminate does.
struct EndingSignal {
  // Weak, so a signal source still installed does not keep the application alive.
  std::weak_ptr<AppState> app;
  const char* name;
};

// Each source gets its own heap record. GLib's destroy notify frees it when the source is removed
// after the loop. The returned ids are what run removes.
std::vector<guint> watch_ending_signals(const std::shared_ptr<AppState>& state) {
  std::vector<guint> sources;
  for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, number,
        [](gpointer data) -> gboolean {
          const auto* signal = static_cast<const EndingSignal*>(data);
          if (auto s = signal->app.lock()) App(s).terminate(signal->name);
          // The source stays installed, so repeated signals still reach terminate, which drops
          // repeats itself.
          return G_SOURCE_CONTINUE;
        },
        new EndingSignal{state, name}, [](gpointer data) { delete static_cast<EndingSignal*>(data); }));
  }
  return sources;
}

// /proc/self/cmdline holds the arguments separated by NUL bytes, and getline with '\0' splits them
// back into argv. When execv succeeds the process is replaced; when it fails it returns and run
// answers the exit code.
void restart_process() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The path taken at start: after an update /proc/self/exe is the old, removed file.
  const auto& exe = executable_path();
  execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), argv.data());
}

}  // namespace

int Builder::run(ApplicationContext context) {
  // GTK must be up before any GDK or WebKit call below.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("failed to initialise GTK: cannot open the display");
  // Marks this thread as the one that main_thread::post and run_sync deliver to.
  main_thread::mark_current();
  executable_path();  // remembered before anything can replace it
  g_set_prgname(context.config.identifier.c_str());
  static std::once_flag named;  // GLib takes the application name once per process
  std::call_once(named, [&] { g_set_application_name(context.config.product_name.c_str()); });
  // Setting the value reloads the theme even when it does not change.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  // Resetting only when the flag is on avoids a needless theme reload.
  if (prefer_dark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);

  auto state = std::make_shared<AppState>(std::move(context), std::move(plugins_), std::move(handler_));
  state->open_web_link = std::move(open_web_link_);
  state->on_termination = std::move(on_termination_);

  // One web context for every window: they share storage and the broadcast channel.
  const auto data = state->paths.app_data();
  const auto cache = state->paths.app_cache();
  // A null directory is passed where the path resolver has none.
  state->web_context = web_setup::new_web_context(data ? (*data / "webview").c_str() : nullptr,
                                                  cache ? (*cache / "webview").c_str() : nullptr);
  app_detail::register_asset_scheme(*state);

  if (GdkPixbuf* icon = app_detail::icon_pixbuf(state->context.default_window_icon)) {
    gtk_window_set_default_icon(icon);
    // Drops this function's reference to the pixbuf that icon_pixbuf handed over.
    g_object_unref(icon);
  }

  App app(state);
  // Plugin set-up runs before the configured windows are built, and the user's set-up hook runs
  // after them.
  for (auto& plugin : state->plugins)
    if (plugin.setup) plugin.setup(app);
  for (const auto& config : state->context.config.windows) build_on_main(state, config);
  if (setup_) setup_(app);

  // The signals are watched only while the loop runs; removing the sources afterwards also frees
  // their records.
  const std::vector<guint> ending_signals = watch_ending_signals(state);
  gtk_main();
  for (const guint source : ending_signals) g_source_remove(source);

  // Close what is left so pages and their processes end with the loop.
  std::vector<GtkWindow*> open;
  {
    std::lock_guard lock(state->registry_mutex);
    for (const auto& [label, record] : state->registry) open.push_back(record->window);
  }
  // The windows are copied under the lock and destroyed after it is released, so destroying does
  // not run with registry_mutex held.
  for (GtkWindow* w : open) gtk_widget_destroy(GTK_WIDGET(w));
  const int code = state->exit_code;
  const bool restart = state->restart;
  log::forward_to(nullptr);  // no page is left to forward to
  log::flush();
  // Returns only if execv fails; otherwise the new process takes over.
  if (restart) restart_process();
  return code;
}

}  // namespace framework
