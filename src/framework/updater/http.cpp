#include "framework/updater/http.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace framework::updater::http {
namespace {

// The standard reason phrase, whatever the server wrote (HTTP/2 writes none).
std::string status_text(long status) {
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const StreamHandlers* handlers = nullptr;
  Answer answer;
  bool started = false;
  bool declined = false;
  std::string failure;  // a handler's exception, passed on after curl returns

  // Called per header line; the blank line ends one answer's head (there is
  // one head per redirect and per interim 1xx answer).
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) return size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status < 400 && has_location(t->curl))) return size * count;
    return t->start(status) ? size * count : 0;
  }

  static bool has_location(CURL* curl) {
    char* location = nullptr;
    return curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location;
  }

  bool start(long status) {
    if (started) return !declined;
    started = true;
    answer.status = status;
    answer.status_text = status_text(status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> known;
    if (length >= 0) known = static_cast<std::uint64_t>(length);
    try {
      declined = handlers->on_start && !handlers->on_start(status, known);
    } catch (const std::exception& e) {
      failure = e.what();
      declined = true;
    }
    return !declined;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->started) {  // a head without a blank line seen (HTTP/0.9-like answers)
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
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

}  // namespace

std::string user_agent(const std::string& product, const std::string& version) {
  const auto* info = curl_version_info(CURLVERSION_NOW);
  return product + "/" + version + " libcurl/" + (info && info->version ? info->version : "unknown");
}

Answer get_streamed(const std::string& url, const Options& options, const StreamHandlers& handlers) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("the HTTP client could not be created");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()), curl_slist_free_all);

  Transfer t;
  t.curl = curl.get();
  t.handlers = &handlers;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Only web addresses: a release description must not make us read local files.
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that moves under 1 byte/s for a minute has stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  if (options.timeout_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  if (!t.failure.empty()) throw std::runtime_error(t.failure);
  if (t.declined) return t.answer;
  if (code != CURLE_OK) throw std::runtime_error(std::string("error sending request for url (") + url + "): " +
                                                 curl_easy_strerror(code));
  if (!t.started) {  // an answer without body or head end, e.g. a bare 204
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.answer.status = status;
    t.answer.status_text = status_text(status);
  }
  return t.answer;
}

Answer get(const std::string& url, const Options& options) {
  std::string body;
  StreamHandlers handlers;
  handlers.on_data = [&body](const char* data, std::size_t size) { body.append(data, size); };
  auto answer = get_streamed(url, options, handlers);
  answer.body = std::move(body);
  return answer;
}

}  // namespace framework::updater::http
