#include "framework/webview/guard.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/log.h"
#include "framework/webview/policy.h"

namespace framework::webview_guard {
namespace {

namespace policy = webview_policy;

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("framework::webview");
  return l;
}

struct Guard {
  std::string label;
  OpenInBrowser open_in_browser;
  // Enter went to the view and no navigation took it yet: a link the user
  // activates by key carries no mouse button.
  bool activation_key_pending = false;
  // A real press or key went to the view and no navigation took it yet.
  bool input_pending = false;
};

// Decides one navigation; a web link the user followed goes to the browser.
// Answers whether the view may load it.
bool allow(Guard& guard, WebKitNavigationAction* action, bool new_window) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const policy::Navigation navigation{
      .url = url,
      .new_window = new_window,
      .link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .user_input = webkit_navigation_action_get_mouse_button(action) != 0 || guard.activation_key_pending,
      .pressed = guard.input_pending,
  };
  guard.activation_key_pending = guard.input_pending = false;
  switch (policy::decide(navigation)) {
    case policy::Decision::Load:
      return true;
    case policy::Decision::OpenInBrowser:
      if (guard.open_in_browser) guard.open_in_browser(url);
      return false;
    case policy::Decision::Refuse:
      break;
  }
  // The address may carry a query with secrets: its scheme is enough here.
  const auto colon = url.find(':');
  logger()->info("refused a navigation of window {} to a {} address", guard.label,
                 colon == std::string::npos ? std::string("schemeless") : url.substr(0, std::min<std::size_t>(colon, 16)));
  return false;
}

// Navigations in the view and its frames, and links that ask for a new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (allow(*static_cast<Guard*>(data), action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: no view is ever made for it; a web address the user asked
// for goes to the browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  allow(*static_cast<Guard*>(data), action, true);
  return nullptr;
}

// Real keys only: GDK delivers no key a page's script makes.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const guint key = event->keyval;
  auto* guard = static_cast<Guard*>(data);
  guard->activation_key_pending = key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
  guard->input_pending = true;
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  guard->activation_key_pending = false;
  guard->input_pending = true;
  return FALSE;
}

policy::MenuEntry entry_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return policy::MenuEntry::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return policy::MenuEntry::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return policy::MenuEntry::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return policy::MenuEntry::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return policy::MenuEntry::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return policy::MenuEntry::InspectElement;
    default: return policy::MenuEntry::Other;
  }
}

// Keeps the allowed entries (separators only between kept ones); an empty
// menu is not shown.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  const bool extras = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
  GList* items = g_list_copy_deep(webkit_context_menu_get_items(menu), [](gconstpointer item, gpointer) -> gpointer {
    return g_object_ref(const_cast<gpointer>(item));
  }, nullptr);
  webkit_context_menu_remove_all(menu);
  bool separator_due = false;
  for (GList* at = items; at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    if (webkit_context_menu_item_is_separator(item)) {
      separator_due = webkit_context_menu_get_n_items(menu) > 0;
      continue;
    }
    if (!policy::keep_menu_entry(entry_of(webkit_context_menu_item_get_stock_action(item)), extras)) continue;
    if (separator_due) webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    separator_due = false;
    webkit_context_menu_append(menu, item);
  }
  g_list_free_full(items, g_object_unref);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: nothing to show
}

// A script's clipboard read asks here: refused (the user's own paste by key
// or menu asks nothing). Other requests get WebKit's own handling.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void attach(WebKitWebView* view, const std::string& label, OpenInBrowser open_in_browser) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, policy::developer_extras());
  // Scripts do not touch the clipboard themselves (execCommand("paste"),
  // navigator.clipboard); the pages copy through the core's clipboard.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  auto* guard = new Guard{label, std::move(open_in_browser)};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), guard,
                        [](gpointer p, GClosure*) { delete static_cast<Guard*>(p); }, GConnectFlags(0));
  // These three are freed with the view, like the one above.
  g_signal_connect(view, "create", G_CALLBACK(on_create), guard);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), guard);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), guard);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // Dropped links and files would load in place of the page: the view takes
  // no drops at all (the pages use no drag and drop of their own).
  gtk_drag_dest_unset(GTK_WIDGET(view));
}

}  // namespace framework::webview_guard
