#include "framework/webview_policy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace framework::webview_policy {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool is_own_page(std::string_view url) {
  return url.size() > kOrigin.size() && url.starts_with(kOrigin) && url[kOrigin.size()] == '/';
}

bool is_web_address(std::string_view url) {
  // A host must follow; "http:foo" or "https://" alone is nothing to open.
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")})
    if (starts_with_nocase(url, scheme) && url.size() > scheme.size()) return true;
  return false;
}

Decision decide(const Navigation& n) {
  if (!n.new_window && is_own_page(n.url)) return Decision::Load;
  // A frame the page makes for itself starts empty.
  if (!n.new_window && (n.url == "about:blank" || n.url == "about:srcdoc")) return Decision::Load;
  // Followed: a click on a link, or a window the user's own input opens
  // (window.open in a click handler); a script's location change or a
  // frame's address is none, whatever input came before it.
  const bool followed = n.link_clicked || (n.new_window && n.user_gesture);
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

}  // namespace framework::webview_policy
