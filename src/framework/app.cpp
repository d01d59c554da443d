#include "framework/app.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/acl.h"
#include "framework/bridge_message.h"
#include "framework/bridge_script.h"
#include "framework/executable.h"
#include "framework/log.h"
#include "framework/main_thread.h"
#include "framework/plugins.h"
#include "framework/tasks.h"
#include "framework/webview_guard.h"
#include "framework/webview_policy.h"
#include "framework/web_setup.h"

namespace framework {

namespace {
constexpr const char* kScheme = "quorvel";
constexpr const char* kOrigin = webview_policy::kOrigin.data();
}  // namespace

// One open window. Lives on the main thread; the registry below maps labels
// to records for lookups from any thread.
struct WindowRecord {
  std::string label;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool minimized = false;
  bool loaded = false;
  std::string bridge_key = bridge_message::new_key();  // known only to the bridge script of this window's pages
};

TaskRuntime& process_tasks() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

struct AppState {
  ApplicationContext context;
  PathResolver paths;
  // Process-wide and never destroyed: a task may hold the last copy of the
  // application, and the runtime must not be torn down from its own worker.
  TaskRuntime& tasks = process_tasks();
  Resources resources;
  std::vector<Plugin> plugins;
  CommandHandler handler;
  std::function<void(const std::string&)> open_web_link;  // a web address the user followed, for the browser
  WebKitWebContext* web_context = nullptr;
  int exit_code = 0;
  bool restart = false;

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

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("framework::app");
  return l;
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A script that runs in the top frame of the program's own pages, before the
// page's own; no other page and no frame inside a page gets it.
void add_start_script(WebKitUserContentManager* content, const std::string& script) {
  static const std::string own_pages = std::string(kOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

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

bool is_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && webview_policy::is_own_page(uri);
}

// A page call (bridge_message.h). Before anything is dispatched: the message
// must carry the window's bridge key, which only the bridge script in the
// main frame of our own pages has (anything else is dropped unanswered, as
// its id may be one of the page's own calls), and the window must show one
// of our pages.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* holder = static_cast<std::pair<std::weak_ptr<AppState>, std::string>*>(data);
  auto state = holder->first.lock();
  if (!state) return;
  const std::string label = holder->second;
  WindowRecord* record = state->find(label);
  if (!record) return;

  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  auto message = bridge_message::parse(raw);
  g_free(raw);
  if (!message) {
    logger()->info("ignoring a malformed message from window {}", label);
    return;
  }
  if (!bridge_message::key_matches(message->key, record->bridge_key)) {
    logger()->info("ignoring a message to window {} that did not come from the main frame of its page", label);
    return;
  }
  const auto id = message->id;
  std::weak_ptr<AppState> weak = state;
  Invocation invocation;
  invocation.command = std::move(message->command);
  invocation.args = std::move(message->args);
  invocation.window_label = label;
  invocation.responder = Responder([weak, label, id](bool ok, nlohmann::ordered_json answer) {
    main_thread::post([weak, label, id, ok, answer = std::move(answer)] {
      auto s = weak.lock();
      if (!s) return;
      if (WindowRecord* r = s->find(label))
        evaluate(r->view, "window.__QUORVEL__&&window.__QUORVEL__.__answer(" + std::to_string(id) + "," +
                              (ok ? "true" : "false") + "," + json_text(answer) + ")");
    });
  });

  App app(state);
  const std::string key = invocation.command;
  if (!is_local_page(record->view)) {
    logger()->info("refused {} from window {}: its page is not one of the program's own", key, label);
    invocation.responder.reject(acl::refusal(key));
    return;
  }
  if (auto refusal = acl::check_command(state->context.authority, key, label, is_local_page(record->view))) {
    invocation.responder.reject(*refusal);
    return;
  }
  if (key.starts_with("plugin:")) {
    const auto bar = key.find('|');
    const std::string service = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    invocation.command = bar == std::string::npos ? "" : key.substr(bar + 1);
    for (auto& plugin : state->plugins) {
      if (plugin.name != service || !plugin.command) continue;
      try {
        if (plugin.command(app, invocation)) return;
      } catch (const std::exception& e) {
        invocation.responder.reject(e.what());
        return;
      }
    }
    invocation.responder.reject("plugin " + service + " has no command " + invocation.command);
    return;
  }
  try {
    if (state->handler && state->handler(app, invocation)) return;
  } catch (const std::exception& e) {
    invocation.responder.reject(e.what());
    return;
  }
  invocation.responder.reject("command " + key + " not found");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<AssetResponse> answer;
  if (state->context.assets) answer = answer_request(*state->context.assets, path ? path : "");
  if (!answer) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(answer->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

std::string page_url(const std::string& url) {
  // The entry page is the root of the application; other paths are routes or files.
  if (url.empty() || url == "index.html" || url == "/index.html" || url == "/") return std::string(kOrigin) + "/";
  return std::string(kOrigin) + (url.front() == '/' ? "" : "/") + url;
}

void apply_wm_functions(GtkWidget* widget, gpointer data) {
  const auto* config = static_cast<const WindowConfig*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  int functions = GDK_FUNC_MOVE;
  if (config->resizable) functions |= GDK_FUNC_RESIZE;
  if (config->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config->maximizable && config->resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config->closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
  if (config->content_protected) {
    // Our own captures leave out windows that carry this mark.
    const guint32 on = 1;
    gdk_property_change(gdk, gdk_atom_intern_static_string("_QUORVEL_CONTENT_PROTECTED"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&on), 1);
  }
}

using DestroyData = std::pair<std::weak_ptr<AppState>, WindowRecord*>;

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowRecord*>(data)->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (event == WEBKIT_LOAD_STARTED) record->loaded = false;
  if (event == WEBKIT_LOAD_FINISHED) record->loaded = true;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<DestroyData*>(data);
  if (auto s = d->first.lock()) {
    bool last = false;
    {
      std::lock_guard lock(s->registry_mutex);
      s->registry.erase(d->second->label);
      last = s->registry.empty();
    }
    // The application ends with its last window.
    if (last && gtk_main_level() > 0) gtk_main_quit();
  }
  delete d->second;
  d->second = nullptr;
}

// An open window's view, whose web process a new window can share.
WebKitWebView* any_view(AppState& state) {
  std::lock_guard lock(state.registry_mutex);
  for (const auto& [label, record] : state.registry)
    if (record->view) return record->view;
  return nullptr;
}

WindowRecord* build_on_main(const std::shared_ptr<AppState>& state, const WindowConfig& config) {
  if (state->find(config.label)) throw std::runtime_error("a window with the label `" + config.label + "` already exists");

  auto* record = new WindowRecord{config.label, config};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(window);
  gtk_window_set_title(record->window, config.title.c_str());
  gtk_window_set_decorated(record->window, config.decorations);
  gtk_window_set_resizable(record->window, config.resizable);
  gtk_window_set_deletable(record->window, config.closable);
  gtk_window_set_keep_above(record->window, config.always_on_top);
  gtk_window_set_accept_focus(record->window, config.focus);
  gtk_window_set_focus_on_map(record->window, config.focus);
  gtk_window_set_skip_taskbar_hint(record->window, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(record->window);
  if (config.center) gtk_window_set_position(record->window, GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(record->window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.maximized) gtk_window_maximize(record->window);
  gtk_window_set_role(record->window, config.label.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  script.replace(script.find("__LABEL__"), 9, json_text(config.label));
  script.replace(script.find("__KEY__"), 7, json_text(record->bridge_key));
  add_start_script(content, script);
  for (const auto& plugin : state->plugins)
    if (!plugin.page_script.empty()) add_start_script(content, plugin.page_script);
  webkit_user_content_manager_register_script_message_handler(content, "quorvel");
  auto* holder = new std::pair<std::weak_ptr<AppState>, std::string>(state, config.label);
  g_signal_connect_data(content, "script-message-received::quorvel", G_CALLBACK(on_script_message), holder,
                        [](gpointer p, GClosure*) { delete static_cast<std::pair<std::weak_ptr<AppState>, std::string>*>(p); },
                        GConnectFlags(0));

  GtkWidget* view = GTK_WIDGET(web_setup::new_web_view(state->web_context, content, any_view(*state)));
  g_object_unref(content);
  record->view = WEBKIT_WEB_VIEW(view);
  webview_guard::attach(record->view, config.label, state->open_web_link);
  WebKitSettings* settings = webkit_web_view_get_settings(record->view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  gtk_widget_set_size_request(view, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.resizable) {
    gtk_widget_set_size_request(view, 1, 1);
    gtk_window_set_default_size(record->window, static_cast<int>(config.width), static_cast<int>(config.height));
  }
  gtk_container_add(GTK_CONTAINER(window), view);

  auto* kept_config = new WindowConfig(config);
  g_signal_connect_data(window, "realize", G_CALLBACK(apply_wm_functions), kept_config,
                        [](gpointer p, GClosure*) { delete static_cast<WindowConfig*>(p); }, GConnectFlags(0));
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), record);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), record);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new DestroyData(state, record),
                        [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));

  {
    std::lock_guard lock(state->registry_mutex);
    state->registry.emplace(config.label, record);
  }
  webkit_web_view_load_uri(record->view, page_url(config.url).c_str());
  gtk_widget_realize(window);
  if (config.visible) gtk_widget_show_all(window);
  return record;
}

}  // namespace

// ---- Responder ----

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Responder::resolve(nlohmann::ordered_json value) const {
  if (state_ && !state_->answered.exchange(true)) state_->deliver(true, std::move(value));
}

void Responder::reject(const std::string& error) const {
  if (state_ && !state_->answered.exchange(true)) state_->deliver(false, error);
}

// ---- Window ----

Window::Window(std::shared_ptr<AppState> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

void Window::show() const {
  with_window(app_, label_, [](WindowRecord& r) {
    gtk_widget_show_all(GTK_WIDGET(r.window));
    if (gtk_window_get_accept_focus(r.window)) gtk_window_present(r.window);
  });
}
void Window::hide() const { with_window(app_, label_, [](WindowRecord& r) { gtk_widget_hide(GTK_WIDGET(r.window)); }); }
void Window::close() const { with_window(app_, label_, [](WindowRecord& r) { gtk_window_close(r.window); }); }
void Window::set_focus() const { with_window(app_, label_, [](WindowRecord& r) { gtk_window_present(r.window); }); }
void Window::minimize() const { with_window(app_, label_, [](WindowRecord& r) { gtk_window_iconify(r.window); }); }
void Window::unminimize() const {
  with_window(app_, label_, [](WindowRecord& r) {
    gtk_window_deiconify(r.window);
    gtk_window_present(r.window);
  });
}
bool Window::is_visible() const {
  // An iconified window is mapped for GTK but not on screen for the user.
  return with_window(app_, label_,
                     [](WindowRecord& r) -> bool { return gtk_widget_get_visible(GTK_WIDGET(r.window)) && !r.minimized; });
}
bool Window::is_minimized() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return r.minimized; });
}
bool Window::is_focused() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return gtk_window_is_active(r.window); });
}
bool Window::is_loaded() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return r.loaded; });
}
void Window::maximize() const { with_window(app_, label_, [](WindowRecord& r) { gtk_window_maximize(r.window); }); }
void Window::unmaximize() const {
  with_window(app_, label_, [](WindowRecord& r) { gtk_window_unmaximize(r.window); });
}
bool Window::is_maximized() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return gtk_window_is_maximized(r.window); });
}
bool Window::is_decorated() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return gtk_window_get_decorated(r.window); });
}
bool Window::is_resizable() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return gtk_window_get_resizable(r.window); });
}
bool Window::is_closable() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return gtk_window_get_deletable(r.window); });
}
bool Window::is_minimizable() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return r.config.minimizable; });
}
bool Window::is_maximizable() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool { return r.config.maximizable && r.config.resizable; });
}
double Window::scale_factor() const {
  return with_window(app_, label_, [](WindowRecord& r) -> double { return gtk_widget_get_scale_factor(GTK_WIDGET(r.window)); });
}
Size Window::inner_size() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Size {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(r.window));
    int w = 0, h = 0;
    gtk_window_get_size(r.window, &w, &h);
    return {static_cast<double>(w * scale), static_cast<double>(h * scale)};
  });
}
Size Window::outer_size() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Size {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    if (!gdk) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gdk_window_get_scale_factor(gdk);
    return {static_cast<double>(frame.width * scale), static_cast<double>(frame.height * scale)};
  });
}
Position Window::inner_position() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Position {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    if (!gdk) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int scale = gdk_window_get_scale_factor(gdk);
    return {static_cast<double>(x * scale), static_cast<double>(y * scale)};
  });
}
Position Window::outer_position() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Position {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    if (!gdk) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gdk_window_get_scale_factor(gdk);
    return {static_cast<double>(frame.x * scale), static_cast<double>(frame.y * scale)};
  });
}
void Window::set_size(Size points) const {
  with_window(app_, label_, [points](WindowRecord& r) {
    const int w = static_cast<int>(points.width), h = static_cast<int>(points.height);
    // A fixed-size window keeps its size through the view's size request.
    if (!gtk_window_get_resizable(r.window)) gtk_widget_set_size_request(GTK_WIDGET(r.view), w, h);
    gtk_window_resize(r.window, w, h);
  });
}
void Window::set_position(Position points) const {
  with_window(app_, label_, [points](WindowRecord& r) {
    gtk_window_move(r.window, static_cast<int>(points.x), static_cast<int>(points.y));
  });
}
void Window::center() const {
  with_window(app_, label_, [](WindowRecord& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(r.window, &w, &h);
    gtk_window_move(r.window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  });
}
void Window::start_dragging() const {
  with_window(app_, label_, [](WindowRecord& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(r.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  });
}
void* Window::native() const {
  return with_window(app_, label_, [](WindowRecord& r) -> void* { return r.window; });
}
std::string Window::title() const {
  return with_window(app_, label_, [](WindowRecord& r) -> std::string {
    const char* t = gtk_window_get_title(r.window);
    return t ? t : "";
  });
}
void Window::open_devtools() const {
  with_window(app_, label_, [](WindowRecord& r) {
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(r.view)))
      webkit_web_inspector_show(webkit_web_view_get_inspector(r.view));
  });
}
bool Window::has_devtools() const {
  return with_window(app_, label_, [](WindowRecord& r) -> bool {
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(r.view));
  });
}
void Window::eval(const std::string& script) const {
  with_window(app_, label_, [&](WindowRecord& r) { evaluate(r.view, script); });
}

// ---- App ----

App::App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

App App::headless(ApplicationContext context) {
  return App(std::make_shared<AppState>(std::move(context), std::vector<Plugin>{}, CommandHandler{}));
}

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

Window App::build_window(const WindowConfig& config) const {
  main_thread::run_sync([&] { build_on_main(state_, config); });
  return Window(state_, config.label);
}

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

void App::emit(const std::string& event, const nlohmann::json& payload) const {
  std::weak_ptr<AppState> weak = state_;
  std::string script = "window.__QUORVEL__&&window.__QUORVEL__.__event(" + json_text(event) + "," + json_text(payload) + ")";
  main_thread::post([weak, script = std::move(script)] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->registry_mutex);
    for (const auto& [label, record] : s->registry) evaluate(record->view, script);
  });
}

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const {
  std::weak_ptr<AppState> weak = state_;
  std::string script = "window.__QUORVEL__&&window.__QUORVEL__.__event(" + json_text(event) + "," + json_text(payload) + ")";
  main_thread::post([weak, label, script = std::move(script)] {
    auto s = weak.lock();
    if (!s) return;
    if (WindowRecord* r = s->find(label)) evaluate(r->view, script);
  });
}

void App::spawn(std::function<void()> task) const { state_->tasks.spawn(std::move(task)); }
void App::run_on_main(std::function<void()> work) const { main_thread::post(std::move(work)); }
void App::run_on_main_sync(const std::function<void()>& work) const { main_thread::run_sync(work); }
const PathResolver& App::path() const { return state_->paths; }
const ApplicationContext& App::context() const { return state_->context; }
Resources& App::resources() const { return state_->resources; }

void App::exit(int code) const {
  std::weak_ptr<AppState> weak = state_;
  main_thread::post([weak, code] {
    if (auto s = weak.lock()) s->exit_code = code;
    gtk_main_quit();
  });
}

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
Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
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

namespace {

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
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("failed to initialise GTK: cannot open the display");
  main_thread::mark_current();
  executable_path();  // remembered before anything can replace it
  g_set_prgname(context.config.identifier.c_str());
  static std::once_flag named;  // GLib takes the application name once per process
  std::call_once(named, [&] { g_set_application_name(context.config.product_name.c_str()); });
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  auto state = std::make_shared<AppState>(std::move(context), std::move(plugins_), std::move(handler_));
  state->open_web_link = std::move(open_web_link_);

  // One web context for every window: they share storage and the broadcast channel.
  const auto data = state->paths.app_data();
  const auto cache = state->paths.app_cache();
  state->web_context = web_setup::new_web_context(data ? (*data / "webview").c_str() : nullptr,
                                                  cache ? (*cache / "webview").c_str() : nullptr);
  webkit_web_context_register_uri_scheme(state->web_context, kScheme, on_scheme_request, state.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (GdkPixbuf* icon = icon_pixbuf(state->context.default_window_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  App app(state);
  for (auto& plugin : state->plugins)
    if (plugin.setup) plugin.setup(app);
  for (const auto& config : state->context.config.windows) build_on_main(state, config);
  if (setup_) setup_(app);

  gtk_main();

  // Close what is left so pages and their processes end with the loop.
  std::vector<GtkWindow*> open;
  {
    std::lock_guard lock(state->registry_mutex);
    for (const auto& [label, record] : state->registry) open.push_back(record->window);
  }
  for (GtkWindow* w : open) gtk_widget_destroy(GTK_WIDGET(w));
  const int code = state->exit_code;
  const bool restart = state->restart;
  log::forward_to(nullptr);  // no page is left to forward to
  log::flush();
  if (restart) restart_process();
  return code;
}

}  // namespace framework
