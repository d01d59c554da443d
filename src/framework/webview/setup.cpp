#include "framework/webview/setup.h"

#include <filesystem>

namespace framework::web_setup {
namespace {

// Without a render node there is no GPU: WebKit's accelerated compositing
// would run on a software GL rasteriser, which costs more than drawing the
// pages directly.
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

WebKitWebContext* new_web_context(const char* data_directory, const char* cache_directory) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_directory, "base-cache-directory", cache_directory, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The smallest memory cache: without one the module files a page preloads
  // are not kept, and each is asked for and answered a second time when the
  // page's scripts import it.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, WebKitWebView* related) {
  static const bool accelerate = has_render_node();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy",
      accelerate ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-page-cache", FALSE,  // the windows never go back to an earlier page
      nullptr);
  GObject* view = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                "user-content-manager", content, "settings",
                                                                settings, nullptr))
                          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                "user-content-manager", content, "settings",
                                                                settings, nullptr));
  g_object_unref(settings);
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace framework::web_setup
