#include "framework/webview/policy.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/web_address.h"

extern char** environ;

namespace framework::webview_policy {

bool is_own_page(std::string_view url) {
  return url.size() > kOrigin.size() && url.starts_with(kOrigin) && url[kOrigin.size()] == '/';
}

bool is_web_address(std::string_view url) { return zembro_lib::utils::web_address::check(url).ok(); }

Decision decide(const Navigation& n) {
  if (!n.new_window && is_own_page(n.url)) return Decision::Load;
  // A frame the page makes for itself starts empty.
  if (!n.new_window && (n.url == "about:blank" || n.url == "about:srcdoc")) return Decision::Load;
  // Followed: a link (target=_blank too) the user's own press or key is on,
  // or a window.open in the handler of the user's real press. A script's
  // click() on a link, a dispatched or timed click, and a location change
  // are none, whatever input came before them.
  const bool link = n.link_clicked && n.user_input;
  const bool opened = n.new_window && !n.link_clicked && (n.user_input || n.pressed);
  const bool followed = n.user_gesture && (link || opened);
  if (followed && is_web_address(n.url)) return Decision::OpenInBrowser;
  return Decision::Refuse;
}

bool keep_menu_entry(MenuEntry entry, bool developer_extras) {
  switch (entry) {
    case MenuEntry::Copy:
    case MenuEntry::Cut:
    case MenuEntry::Paste:
    case MenuEntry::PasteAsPlainText:
    case MenuEntry::SelectAll:
      return true;
    case MenuEntry::InspectElement:
      return developer_extras;
    case MenuEntry::Other:
      return false;
  }
  return false;
}

bool developer_extras(bool debug_build, const char* inspector_server, const char* quorvel_devtools) {
  if (debug_build) return true;
  if (inspector_server && *inspector_server) return true;
  return quorvel_devtools && std::strcmp(quorvel_devtools, "1") == 0;
}

bool developer_extras() {
#ifdef NDEBUG
  constexpr bool debug_build = false;
#else
  constexpr bool debug_build = true;
#endif
  return developer_extras(debug_build, std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), std::getenv("QUORVEL_DEVTOOLS"));
}

void close_inspectors_unless_developer() {
  if (developer_extras()) return;
  std::vector<std::string> names;
  for (char** v = environ; v && *v; ++v) {
    const std::string_view entry(*v);
    if (entry.starts_with("WEBKIT_INSPECTOR")) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace framework::webview_policy
