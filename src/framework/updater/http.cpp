/*
 * Performs HTTP GET requests through a libcurl reached via curl::required_api, streaming each body
 * to the caller's handlers. fetch sets up one easy handle per hop and points the header and body
 * callbacks at a Transfer on its stack. The Transfer records the status of the first final head,
 * asks on_start once, and passes body chunks to on_data. Redirects are not followed by libcurl: a
 * 3xx head with a Location marks the transfer as redirecting and drops its body. fetch then checks
 * the target and recurses on it, for at most ten hops. get collects the streamed body into a
 * string.
 */
#include "framework/updater/http.h"

#include <strings.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "framework/curl_library.h"

namespace framework::updater::http {
namespace {

// The standard reason phrase, whatever the server wrote (HTTP/2 writes none).
std::string status_text(long status) {
  // Built once; an unlisted code such as 418 yields just "418", with no phrase.
  static const std::map<long, const char*> reasons = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = reasons.find(status);
  return std::to_string(status) + (it == reasons.end() ? "" : std::string(" ") + it->second);
}

// Shared between fetch and the two libcurl callbacks, and valid only while curl_easy_perform runs.
struct Transfer {
  const curl::Api* lib = nullptr;
  CURL* curl = nullptr;
  const StreamHandlers* handlers = nullptr;
  const Options* options = nullptr;
  Answer answer;
  bool started = false;
  bool declined = false;
  std::string failure;  // a handler's exception, passed on after curl returns
  bool saw_location = false;  // in the head being read
  bool redirecting = false;    // the answer sends us on; its body is dropped

  // Called per header line; the blank line ends one answer's head (there is
  // one head per redirect and per interim 1xx answer).
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // size * count is the byte count of one header line; trailing CR and LF are stripped so the
    // blank line that ends a head becomes empty.
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) {
      // Requiring more than nine bytes means something follows the colon. Only the header's
      // presence is noted; the address itself is read later from CURLINFO_REDIRECT_URL.
      if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) t->saw_location = true;
      return size * count;
    }
    long status = 0;
    t->lib->curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // The exchange runs only for a 3xx and clears the flag for the next head. A 3xx without a
    // Location, such as 304, counts as a final answer and goes on to start().
    const bool redirect = status >= 300 && status < 400 && std::exchange(t->saw_location, false);
    if (redirect) {
      t->redirecting = true;  // followed once this transfer is over (its body is dropped)
      return size * count;
    }
    // Interim 1xx heads, such as 100 Continue, are skipped because the real head follows them.
    if (status < 200) return size * count;
    // Answering 0, fewer bytes than given, makes libcurl abort the transfer; fetch then returns
    // the answer as declined rather than throwing.
    return t->start(status) ? size * count : 0;
  }

  const char* location() const {
    char* target = nullptr;
    return lib->curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK ? target : nullptr;
  }

  // Redirects are followed here, not by libcurl, so every address on the
  // way passes the caller's rule before it is asked.
  std::string redirect_target() const {
    const char* target = location();
    if (!target) throw std::runtime_error("a redirect without an address to go to");
    if (options->redirect_allowed && !options->redirect_allowed(target))
      throw std::runtime_error(std::string("refused a redirect to ") + target + ": it does not keep the address's rules");
    return target;
  }

  bool start(long status) {
    if (started) return !declined;
    started = true;
    answer.status = status;
    answer.status_text = status_text(status);
    curl_off_t length = -1;
    // This stays -1 when the server gave no length, so on_start receives nullopt instead of a
    // size.
    lib->curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> known;
    if (length >= 0) known = static_cast<std::uint64_t>(length);
    try {
      // A handler's exception is caught here because it must not unwind through libcurl's C
      // frames; fetch rethrows it once perform returns.
      declined = handlers->on_start && !handlers->on_start(status, known);
    } catch (const std::exception& e) {
      failure = e.what();
      declined = true;
    }
    return !declined;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // A redirect's body is accepted and thrown away so that the hop ends with CURLE_OK and fetch
    // can follow it.
    if (t->redirecting) return size * count;
    if (!t->started) {  // a head without a blank line seen (HTTP/0.9-like answers)
      long status = 0;
      t->lib->curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (!t->start(status)) return 0;
    }
    if (t->declined) return 0;
    try {
      if (t->handlers->on_data) t->handlers->on_data(data, size * count);
    } catch (const std::exception& e) {
      t->failure = e.what();
      return 0;
    }
    return size * count;
  }
};

constexpr int kMaxRedirects = 10;

Answer fetch(const std::string& url, const Options& options, const StreamHandlers& handlers, int redirects_left) {
  const curl::Api& lib = curl::required_api();
  // The function-pointer deleter frees the handle on every exit, including the throws below.
  std::unique_ptr<CURL, decltype(lib.curl_easy_cleanup)> curl(lib.curl_easy_init(), lib.curl_easy_cleanup);
  if (!curl) throw std::runtime_error("the HTTP client could not be created");
  std::unique_ptr<curl_slist, decltype(lib.curl_slist_free_all)> headers(
      lib.curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()), lib.curl_slist_free_all);

  Transfer t;
  t.lib = &lib;
  t.curl = curl.get();
  t.handlers = &handlers;
  t.options = &options;
  CURL* c = curl.get();
  lib.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  lib.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  const auto* version = lib.curl_version_info(CURLVERSION_NOW);
  // With product "X", this gives "X libcurl/<version>", or "X libcurl/unknown" when the version is
  // not reported.
  const std::string agent =
      options.product + " libcurl/" + (version && version->version ? version->version : "unknown");
  lib.curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Only web addresses: a release description must not make us read local files.
  const char* protocols = options.https_only ? "https" : "http,https";
  lib.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // The same list governs redirects, so with https_only an http address fails either way.
  lib.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Keeps libcurl from using signals for its timeouts, which matters in a threaded program.
  lib.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that moves under 1 byte/s for a minute has stalled.
  lib.curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Zero or less means no overall limit; only the connect and stall limits then apply.
  if (options.timeout_seconds > 0) lib.curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_seconds);
  lib.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  lib.curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  lib.curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = lib.curl_easy_perform(c);
  // Checked before the curl code, since a handler failure also surfaces as a write error that
  // would hide the handler's message.
  if (!t.failure.empty()) throw std::runtime_error(t.failure);
  if (code == CURLE_OK && t.redirecting) {
    // The first call gets 10, so ten redirects are followed and an eleventh throws.
    if (redirects_left == 0)
      throw std::runtime_error("error sending request for url (" + url + "): too many redirects");
    // The target passes redirect_allowed before any request is made to it.
    const std::string target = t.redirect_target();
    return fetch(target, options, handlers, redirects_left - 1);
  }
  // A declined start also ends in a curl write error, which is expected here and not reported.
  if (t.declined) return t.answer;
  if (code != CURLE_OK) throw std::runtime_error(std::string("error sending request for url (") + url + "): " +
                                                 lib.curl_easy_strerror(code));
  if (!t.started) {  // an answer without body or head end, e.g. a bare 204
    long status = 0;
    lib.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.answer.status = status;
    t.answer.status_text = status_text(status);
  }
  return t.answer;
}

}  // namespace

Answer get_streamed(const std::string& url, const Options& options, const StreamHandlers& handlers) {
  return fetch(url, options, handlers, kMaxRedirects);
}

Answer get(const std::string& url, const Options& options) {
  std::string body;
  StreamHandlers handlers;
  // on_start stays empty, so every status, 404 included, is collected with its body and returned
  // rather than thrown.
  handlers.on_data = [&body](const char* data, std::size_t size) { body.append(data, size); };
  auto answer = get_streamed(url, options, handlers);
  answer.body = std::move(body);
  return answer;
}

}  // namespace framework::updater::http
