// Building a window: the GTK window from its configuration, its web view
// with the bridge and the services' page scripts, and the signals that keep
// its record current until the window is destroyed.

#include "framework/app_state.h"
#include "framework/bridge_script.h"
#include "framework/web_setup.h"
#include "framework/webview_guard.h"
#include "framework/webview_policy.h"
#include "utils/content_protection.h"

namespace framework {

using app_detail::json_text;

namespace {

// Own-page origin as a C string; page addresses and the script allow pattern start with it.
constexpr const char* kOrigin = webview_policy::kOrigin.data();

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

// "help" becomes origin + "/help"; an empty url and the three spellings of the index page all
// become origin + "/". The empty test protects front().
std::string page_url(const std::string& url) {
  // The entry page is the root of the application; other paths are routes or files.
  if (url.empty() || url == "index.html" || url == "/index.html" || url == "/") return std::string(kOrigin) + "/";
  return std::string(kOrigin) + (url.front() == '/' ? "" : "/") + url;
}

// Called at realize, when the GdkWindow first exists. Maximize is offered only when the window is
// also resizable, so the window manager cannot maximize a fixed-size window.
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
    // The property is replaced, not appended, so realizing again keeps one value.
    gdk_property_change(gdk, gdk_atom_intern_static_string(zembro_lib::utils::content_protected_atom),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&on), 1);
  }
}

using DestroyData = std::pair<std::weak_ptr<AppState>, WindowRecord*>;

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // FALSE lets GTK and other handlers see the event too.
  static_cast<WindowRecord*>(data)->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Other load events leave the flag as it is.
  if (event == WEBKIT_LOAD_STARTED) record->loaded = false;
  if (event == WEBKIT_LOAD_FINISHED) record->loaded = true;
}

void on_destroy(GtkWidget*, gpointer data) {
  // Erasing and the emptiness test share one lock; quitting happens outside it, and only when a
  // main loop runs. The record is deleted even if the application is gone.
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
  // First registry entry with a view, or null so the new view gets a web process of its own.
  std::lock_guard lock(state.registry_mutex);
  for (const auto& [label, record] : state.registry)
    if (record->view) return record->view;
  return nullptr;
}

}  // namespace

GdkPixbuf* app_detail::icon_pixbuf(const Icon& icon) {
  // The buffer must be exactly width × height × 4 bytes, counted in size_t; a 32×32 icon needs
  // 4096. Zero width or any other size gives null.
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  // The bytes are copied in and the pixbuf keeps its own reference, so this one is dropped.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

WindowRecord* app_detail::build_on_main(const std::shared_ptr<AppState>& state, const WindowConfig& config) {
  // Duplicates are refused before anything is created.
  if (state->find(config.label)) throw std::runtime_error("a window with the label `" + config.label + "` already exists");

  // Deleted only by on_destroy; the handlers below hold it as a raw pointer until then.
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
  // Moved only when both coordinates are given.
  if (config.x && config.y) gtk_window_move(record->window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.maximized) gtk_window_maximize(record->window);
  gtk_window_set_role(record->window, config.label.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  // The lengths 9 and 7 are those of the two placeholders, each replaced once by JSON text; a
  // missing one makes replace throw std::out_of_range.
  script.replace(script.find("__LABEL__"), 9, json_text(config.label));
  script.replace(script.find("__KEY__"), 7, json_text(record->bridge_key));
  add_start_script(content, script);
  for (const auto& plugin : state->plugins)
    if (!plugin.page_script.empty()) add_start_script(content, plugin.page_script);
  connect_bridge(state, content, config.label);

  GtkWidget* view = GTK_WIDGET(web_setup::new_web_view(state->web_context, content, any_view(*state)));
  // The view keeps the content manager; this reference is no longer needed.
  g_object_unref(content);
  record->view = WEBKIT_WEB_VIEW(view);
  webview_guard::attach(record->view, config.label, state->open_web_link);
  gtk_widget_set_size_request(view, static_cast<int>(config.width), static_cast<int>(config.height));
  // A resizable window's view asks for only 1×1 so the user may shrink it, and the configured size
  // becomes the default; otherwise the first request pins the size.
  if (config.resizable) {
    gtk_widget_set_size_request(view, 1, 1);
    gtk_window_set_default_size(record->window, static_cast<int>(config.width), static_cast<int>(config.height));
  }
  gtk_container_add(GTK_CONTAINER(window), view);

  // Copied so it lives as long as the realize handler; the destroy notify frees it.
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
  // Realizing here applies the window-manager functions at once, even when the window stays
  // hidden.
  gtk_widget_realize(window);
  if (config.visible) gtk_widget_show_all(window);
  return record;
}

}  // namespace framework
