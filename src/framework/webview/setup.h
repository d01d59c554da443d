#pragma once
// How the windows' web views are made: what the program's own local pages
// need of WebKit for a quick start and a small footprint, and no more.
// Included by app.cpp only.

#include <webkit2/webkit2.h>

namespace framework::web_setup {

// The one web context of every window: storage and caches in the given
// folders (nullptr: WebKit's own), the small caches of a viewer of local
// documents.
WebKitWebContext* new_web_context(const char* data_directory, const char* cache_directory);

// A view in `context` with its own content manager. With `related` it shares
// that view's web process instead of starting one of its own.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, WebKitWebView* related);

}  // namespace framework::web_setup
