// The quorvel:// scheme: the built-in pages and files, from the asset table,
// to the windows of the application's web context.

#include "framework/app_state.h"
#include "framework/webview_policy.h"

namespace framework {
namespace {

constexpr const char* kScheme = "quorvel";
constexpr const char* kOrigin = webview_policy::kOrigin.data();

// Serves the asset for the request's path. With no asset table or no matching asset, the request
// ends with G_IO_ERROR_NOT_FOUND; a null path is treated as empty.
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
  // The bytes move to a heap vector owned by the GBytes. Its free function deletes the vector once
  // the last reference drops, so the stream can outlive this call.
  auto* bytes = new std::vector<std::uint8_t>(std::move(answer->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Allows the program's own origin to read the response across origins.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs; these drop only this function's own references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

}  // namespace

// The AppState is passed as a raw pointer, so it must outlive the web context's use of the
// handler. Marking the scheme secure and CORS-enabled lets its pages count as a secure context and
// lets cross-origin reads succeed with the header set above.
void app_detail::register_asset_scheme(AppState& state) {
  webkit_web_context_register_uri_scheme(state.web_context, kScheme, on_scheme_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace framework
