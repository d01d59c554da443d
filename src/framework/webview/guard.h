#pragma once
// Applies the webview policy (webview/policy.h) to one webview: navigation
// and new-window requests, the context menu, drops and developer extras.

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace framework::webview_guard {

// Hands a web address the user followed to the system browser.
using OpenInBrowser = std::function<void(const std::string& url)>;

// Call once, right after the webview is made and before it loads anything.
// `label` names the window in log lines.
void attach(WebKitWebView* view, const std::string& label, OpenInBrowser open_in_browser);

}  // namespace framework::webview_guard
