#pragma once
// What the program's webviews may load and offer: only the program's own
// pages stay in a window; a web link the user follows with a real press or
// key goes to the browser;
// everything else is refused. Plain decisions, free of WebKit, so they can
// be tested on their own; webview/guard.cpp applies them to each webview.

#include <string>
#include <string_view>

namespace framework::webview_policy {

// The origin the asset table is served under.
inline constexpr std::string_view kOrigin = "quorvel://localhost";

// A page of the program's own: under kOrigin, with the slash after the host
// (so "quorvel://localhost.example/" is not one).
bool is_own_page(std::string_view url);

// An address the system browser may be handed: the program's one check
// (utils/web_address.h), http or https, nothing else.
bool is_web_address(std::string_view url);

enum class Decision { Load, Refuse, OpenInBrowser };

struct Navigation {
  std::string_view url;
  bool new_window = false;     // target="_blank", window.open, "Open Link in New Window"
  bool link_clicked = false;   // the navigation comes from a click on a link
  bool user_gesture = false;   // WebKit's user gesture: also a script running in an input's handler
  bool user_input = false;     // a real press (WebKit names the button only for trusted events) or key on it
  bool pressed = false;        // a real press or key reached the view since the last navigation
};

Decision decide(const Navigation& navigation);

// The context-menu entries kept: the editing ones and, with developer extras
// on, "Inspect Element".
enum class MenuEntry { Copy, Cut, Paste, PasteAsPlainText, SelectAll, InspectElement, Other };
bool keep_menu_entry(MenuEntry entry, bool developer_extras);

// Developer extras (the inspector) are on in debug builds, and otherwise only
// when WebKit's remote inspector over HTTP is asked for
// (WEBKIT_INSPECTOR_HTTP_SERVER, which the end-to-end tests use) or
// QUORVEL_DEVTOOLS is "1". Null stands for an unset variable.
bool developer_extras(bool debug_build, const char* inspector_server, const char* quorvel_devtools);
// The same for this process: its build and its environment.
bool developer_extras();

// Without developer extras, removes every WEBKIT_INSPECTOR* variable from
// this process's environment (WEBKIT_INSPECTOR_SERVER would open WebKit's
// remote inspector to every local user). Call before any other thread runs.
void close_inspectors_unless_developer();

}  // namespace framework::webview_policy
