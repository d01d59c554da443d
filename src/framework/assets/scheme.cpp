// The quorvel:// scheme: the built-in pages and files, from the asset table,
// to the windows of the application's web context; and the served folder's
// files, streamed from disk.

#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "framework/app_state.h"
#include "framework/assets/served_folder.h"
#include "framework/webview/policy.h"

namespace framework {
namespace {

constexpr const char* kScheme = "quorvel";
constexpr const char* kOrigin = webview_policy::kOrigin.data();

void finish_not_found(WebKitURISchemeRequest* request, const char* path) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

struct Answer {
  guint status = 200;
  const char* type = "";
  bool cached = true;
  std::string content_range;  // sent when not empty
  const std::string* policy = nullptr;  // the pages' content security policy, when set
};

// Takes the stream; the response carries the page origin's CORS header.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const Answer& answer) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, answer.type);
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  if (!answer.cached) {
    // A step file is written anew by every recording.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range");
  }
  if (!answer.content_range.empty()) soup_message_headers_append(headers, "Content-Range", answer.content_range.c_str());
  if (answer.policy && !answer.policy->empty())
    soup_message_headers_append(headers, "Content-Security-Policy", answer.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The bytes of one range of the file, or of a whole file, read at once: a
// range is at most this, and a larger file is streamed.
constexpr std::uint64_t kRangeLimit = 16 * 1024 * 1024;

GInputStream* read_range(int fd, const ByteRange& range) {
  auto* bytes = static_cast<std::uint8_t*>(g_malloc(range.length ? range.length : 1));
  std::uint64_t done = 0;
  while (done < range.length) {
    const ssize_t n = ::pread(fd, bytes + done, range.length - done, static_cast<off_t>(range.first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  if (done < range.length) {
    g_free(bytes);
    return nullptr;
  }
  return g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(range.length), g_free);
}

// A file of up to `kRangeLimit` bytes (a step image) is read at once and
// handed over from memory: WebKit reads a response's stream 8 KiB at a time,
// and each read of a file stream is a trip to a GIO worker thread and back to
// the main loop, two wake-ups that a loaded machine makes cost milliseconds
// each, a fifth of a second for one image. A larger file goes as a stream,
// so no file is held whole; a "Range" request gets that range alone.
void answer_served_file(WebKitURISchemeRequest* request, const AppState& state, const ServedFolder& folder,
                        const ServedName& name, const char* path) {
  const auto file = open_served(folder, state.paths, name.name);
  if (!file) return finish_not_found(request, path);
  Answer answer{200, name.type.c_str(), false, {}};
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
  if (!range_header && file->size > kRangeLimit) {
    GInputStream* stream = g_unix_input_stream_new(file->fd, TRUE);
    return finish_with_stream(request, stream, static_cast<gint64>(file->size), answer);
  }
  if (!range_header) {
    GInputStream* stream = read_range(file->fd, ByteRange{0, file->size});
    ::close(file->fd);
    if (!stream) return finish_not_found(request, path);  // cut short under us
    return finish_with_stream(request, stream, static_cast<gint64>(file->size), answer);
  }
  const auto total = std::to_string(file->size);
  const auto range = parse_range(range_header, file->size, kRangeLimit);
  GInputStream* stream = range ? read_range(file->fd, *range) : nullptr;
  ::close(file->fd);
  if (!range) {
    answer.status = 416;
    answer.content_range = "bytes */" + total;
    return finish_with_stream(request, g_memory_input_stream_new(), 0, answer);
  }
  if (!stream) return finish_not_found(request, path);  // cut short under us
  answer.status = 206;
  answer.content_range = "bytes " + std::to_string(range->first) + "-" +
                         std::to_string(range->first + range->length - 1) + "/" + total;
  finish_with_stream(request, stream, static_cast<gint64>(range->length), answer);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const char* path = raw_path ? raw_path : "";
  if (const auto& folder = state->context.served_folder; folder && std::string_view(path).starts_with(folder->prefix)) {
    // Within the folder's prefix nothing falls back to the pages.
    const auto name = served_name(*folder, path);
    if (!name) return finish_not_found(request, path);
    return answer_served_file(request, *state, *folder, *name, path);
  }
  std::optional<AssetResponse> answer;
  if (state->context.assets) answer = answer_request(*state->context.assets, path);
  if (!answer) return finish_not_found(request, path);
  auto* bytes = new std::vector<std::uint8_t>(std::move(answer->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  const auto size = static_cast<gint64>(g_bytes_get_size(gbytes));
  g_bytes_unref(gbytes);
  finish_with_stream(request, stream, size,
                     Answer{200, answer->mime_type.c_str(), true, {}, &state->context.content_security_policy});
}

}  // namespace

void app_detail::register_asset_scheme(AppState& state) {
  webkit_web_context_register_uri_scheme(state.web_context, kScheme, on_scheme_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace framework
