// Building a window: the GTK window from its configuration, its web view
// with the bridge and the services' page scripts, and the signals that keep
// its record current until the window is destroyed.

#include "framework/app_state.h"
#include "framework/bridge/script.h"
#include "framework/webview/guard.h"
#include "framework/webview/policy.h"
#include "framework/webview/setup.h"
#include "utils/content_protection.h"

namespace framework {

using app_detail::json_text;

namespace {

// The origin of the program's own pages as a C string; every page address and the script allow
// pattern below are built by appending to it.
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

// Examples: "settings" gives origin + "/settings", "/docs/a.html" gives origin + "/docs/a.html",
// and "", "index.html", "/index.html" or "/" give origin + "/". The empty test comes first so
// front() is never read on an empty string.
std::string page_url(const std::string& url) {
  // The entry page is the root of the application; other paths are routes or files.
  if (url.empty() || url == "index.html" || url == "/index.html" || url == "/") return std::string(kOrigin) + "/";
  return std::string(kOrigin) + (url.front() == '/' ? "" : "/") + url;
}

// Runs on "realize", the first moment a GdkWindow exists. Move is always allowed and maximize
// needs resizable too: resizable false with everything else true gives move, minimize and close.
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
    gdk_property_change(gdk, gdk_atom_intern_static_string(zembro_lib::utils::content_protected_atom),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&on), 1);
  }
}

using DestroyData = std::pair<std::weak_ptr<AppState>, WindowRecord*>;

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Recomputed from the iconified bit at each state change; returning FALSE leaves the event to
  // later handlers and GTK's default.
  static_cast<WindowRecord*>(data)->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Only the start and finish events change the flag, so it is false from a load's start until
  // that load finishes.
  if (event == WEBKIT_LOAD_STARTED) record->loaded = false;
  if (event == WEBKIT_LOAD_FINISHED) record->loaded = true;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
    default: return "was ended";
  }
}

// The user's answer to the message: Quit ends the work under way as a
// SIGTERM does (a capture ends as Complete ends it and is kept for the next
// start), then the program.
void on_stopped_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<AppState>*>(data);
  // Only the Quit button's response, with the application still alive, quits; Close or any other
  // way the dialog ends just removes it.
  auto state = weak->lock();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response != GTK_RESPONSE_ACCEPT || !state) return;
  app_detail::logger()->info("Quitting, as asked in the message that the windows stopped working");
  App(state).terminate("Quit");
}

void tell_pages_stopped(const std::weak_ptr<AppState>& app) {
  // Shown at most once per process, however many windows run out of reloads.
  static bool told = false;
  if (told) return;
  told = true;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                             "Quorvel's windows stopped working");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Their pages ended %zu times within a minute and are not started again. Quit Quorvel and start it again: "
      "a capture under way is ended as Complete would end it, kept, and offered to you at the next start.",
      ReloadBudget::kReloads + 1);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Close", GTK_RESPONSE_CLOSE, "Quit", GTK_RESPONSE_ACCEPT, nullptr);
  // Quit is the default and has the focus, so Enter quits.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  gtk_window_set_title(GTK_WINDOW(dialog), "Quorvel");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // The weak pointer lives on the heap as long as the handler; the destroy notify deletes it.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_stopped_answer), new std::weak_ptr<AppState>(app),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(p); },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
}

// The page's web process ended: the page is loaded again (and learns the
// core's state anew), unless that keeps happening.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // The page is gone whatever the reason, so the flag drops even when no reload follows.
  record->loaded = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on purpose
  const auto& log = app_detail::logger();
  // Each reload draws on the window's budget; when take refuses this moment, the page stays
  // unloaded and the user gets the one-time message.
  if (!record->reloads.take(ReloadBudget::Clock::now())) {
    log->error("The web process of window {} {} again, {} times within {} s: its page is not loaded again",
               record->label, termination_text(reason), ReloadBudget::kReloads + 1, ReloadBudget::kPeriod.count());
    tell_pages_stopped(record->app);
    return;
  }
  log->info("The web process of window {} {}; loading its page again", record->label, termination_text(reason));
  const char* uri = webkit_web_view_get_uri(view);
  // The current address is reloaded so the user stays on the same route; with a null or empty one,
  // the configured page is loaded instead.
  webkit_web_view_load_uri(view, uri && *uri ? uri : page_url(record->config.url).c_str());
}

void on_destroy(GtkWidget*, gpointer data) {
  // The entry is removed and emptiness read under one lock; gtk_main_quit runs after the lock is
  // released and only inside a running main loop. The record is deleted even when the application
  // state is already gone; the pair itself is freed by the handler's destroy notify.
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
  // Returns the first record with a view in registry order, or null, in which case the new view
  // starts its own web process. The window being built is not yet registered, so it never finds
  // itself.
  std::lock_guard lock(state.registry_mutex);
  for (const auto& [label, record] : state.registry)
    if (record->view) return record->view;
  return nullptr;
}

}  // namespace

GdkPixbuf* app_detail::icon_pixbuf(const Icon& icon) {
  // Accepts only a nonzero width and a buffer of exactly width × height × 4 bytes, counted in
  // size_t: a 16×16 icon needs 1024 bytes. Anything else gives null.
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  // g_bytes_new copies the pixels and the pixbuf holds its own reference, so this one is released
  // and the icon may go away.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

WindowRecord* app_detail::build_on_main(const std::shared_ptr<AppState>& state, const WindowConfig& config) {
  // A duplicate label throws before any GTK or WebKit object is made.
  if (state->find(config.label)) throw std::runtime_error("a window with the label `" + config.label + "` already exists");

  // Heap-owned from here and deleted only in on_destroy; the signal handlers below hold it as a
  // raw pointer.
  auto* record = new WindowRecord{config.label, config};
  record->app = state;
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
  // Both coordinates are needed; one alone is ignored, and fractions are truncated.
  if (config.x && config.y) gtk_window_move(record->window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.maximized) gtk_window_maximize(record->window);
  gtk_window_set_role(record->window, config.label.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  // 9 and 7 are the lengths of "__LABEL__" and "__KEY__"; each first occurrence becomes JSON text.
  // A script without a placeholder makes find return npos and replace throw std::out_of_range.
  script.replace(script.find("__LABEL__"), 9, json_text(config.label));
  script.replace(script.find("__KEY__"), 7, json_text(record->bridge_key));
  // The bridge script is added before any plugin script; plugins with an empty one add nothing.
  add_start_script(content, script);
  for (const auto& plugin : state->plugins)
    if (!plugin.page_script.empty()) add_start_script(content, plugin.page_script);
  connect_bridge(state, content, config.label);

  GtkWidget* view = GTK_WIDGET(web_setup::new_web_view(state->web_context, content, any_view(*state)));
  // The view holds the content manager now, so the reference from its creation is released.
  g_object_unref(content);
  record->view = WEBKIT_WEB_VIEW(view);
  webview_guard::attach(record->view, config.label, state->open_web_link);
  // A fixed-size window is pinned by this request at the configured size; a resizable one gets a
  // 1×1 request so the user can shrink it, with the configured size only as the starting default.
  gtk_widget_set_size_request(view, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.resizable) {
    gtk_widget_set_size_request(view, 1, 1);
    gtk_window_set_default_size(record->window, static_cast<int>(config.width), static_cast<int>(config.height));
  }
  gtk_container_add(GTK_CONTAINER(window), view);

  // Outlives this call: the realize handler reads it whenever the window is realized, and its
  // destroy notify frees it.
  auto* kept_config = new WindowConfig(config);
  g_signal_connect_data(window, "realize", G_CALLBACK(apply_wm_functions), kept_config,
                        [](gpointer p, GClosure*) { delete static_cast<WindowConfig*>(p); }, GConnectFlags(0));
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), record);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), record);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), record);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new DestroyData(state, record),
                        [](gpointer p, GClosure*) { delete static_cast<DestroyData*>(p); }, GConnectFlags(0));

  {
    std::lock_guard lock(state->registry_mutex);
    state->registry.emplace(config.label, record);
  }
  webkit_web_view_load_uri(record->view, page_url(config.url).c_str());
  // Realized now, so the window functions and the capture mark are set even for a window built
  // hidden.
  gtk_widget_realize(window);
  if (config.visible) gtk_widget_show_all(window);
  return record;
}

}  // namespace framework
