/*
 * Sends a byte range of an open file with one HTTP PUT through the curl library, after checking
 * the address, the time limit, the range and any Content-Range text. One Transfer record serves
 * curl's callbacks for one request: on_read feeds file bytes from its offset, on_header keeps the
 * answer's Range and Retry-After, and discard drops the body. put_step_file finds a step file in
 * the served folder and hands its descriptor to put_file_range, which builds the Answer that
 * to_json gives the pages.
 */
#include "services/step_upload.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "framework/curl_library.h"
#include "framework/log.h"
#include "context/service_address.h"
#include "utils/text.h"

namespace zembro_lib::services::step_upload {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::step_upload");
  return logger;
}

// State for one request, reached through curl's void* data pointers; it lives as a local of
// put_file_range, so it outlasts curl_easy_perform.
struct Transfer {
  int fd = -1;
  std::uint64_t next = 0;  // file offset of the next byte to send
  std::uint64_t end = 0;
  bool read_failed = false;
  Answer answer;

  // Fills curl's buffer with no more than the bytes left before end; for example, next 100, end
  // 150 and a 64 kB buffer ask for 50. pread reads at next without moving the descriptor's own
  // offset.
  static size_t on_read(char* buffer, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::uint64_t wanted = std::min<std::uint64_t>(size * count, t->end - t->next);
    if (wanted == 0) return 0;
    for (;;) {
      const ssize_t n = ::pread(t->fd, buffer, wanted, static_cast<off_t>(t->next));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // cut short or unreadable under us: the store must not take a short piece
        t->read_failed = true;
        return CURL_READFUNC_ABORT;
      }
      t->next += static_cast<std::uint64_t>(n);
      return static_cast<size_t>(n);
    }
  }

  // One call per header line; a new status line (after an interim answer
  // such as "100 Continue") starts the head again.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // curl passes the line unterminated and with its CR LF, so it is copied by length and trimmed.
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      t->answer.range.reset();
      t->answer.retry_after.reset();
    } else if (auto value = header_value(line, "range")) {
      t->answer.range = std::move(value);
    } else if (auto after = header_value(line, "retry-after")) {
      t->answer.retry_after = std::move(after);
    }
    return size * count;
  }

  // Matches "name:" case-insensitively at the line's start and returns the value after spaces and
  // tabs; for example, "Retry-After: 30" with "retry-after" gives "30", and "Range:" with nothing
  // after it gives an empty string.
  static std::optional<std::string> header_value(const std::string& line, const char* name) {
    const std::size_t length = std::char_traits<char>::length(name);
    if (line.size() <= length || line[length] != ':' || strncasecmp(line.c_str(), name, length) != 0)
      return std::nullopt;
    const std::size_t first = line.find_first_not_of(" \t", length + 1);
    return first == std::string::npos ? std::string() : line.substr(first);
  }

  // Claims every body byte as taken, so curl neither prints the body nor stops.
  static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
};


}  // namespace

void check_content_range(std::string_view range, std::uint64_t start, std::uint64_t end) {
  const auto refused = [&](const std::string& why) {
    return std::invalid_argument("the content range is not \"bytes <first>-<last>/<size>\" or \"bytes */<size>\" " +
                                 why);
  };
  constexpr std::string_view kUnit = "bytes ";
  if (!range.starts_with(kUnit)) throw refused("in digits");
  range.remove_prefix(kUnit.size());
  const auto slash = range.find('/');
  if (slash == std::string_view::npos || !utils::text::decimal_digits(range.substr(slash + 1))) throw refused("in digits");
  const auto size = *utils::text::decimal_digits(range.substr(slash + 1));
  const auto span = range.substr(0, slash);
  if (span == "*") {
    if (start != end) throw refused("for a piece with a body");
    return;
  }
  const auto dash = span.find('-');
  const auto first = dash == std::string_view::npos ? std::nullopt : utils::text::decimal_digits(span.substr(0, dash));
  const auto last = dash == std::string_view::npos ? std::nullopt : utils::text::decimal_digits(span.substr(dash + 1));
  if (!first || !last) throw refused("in digits");
  if (start == end || *first != start || *last != end - 1 || *last >= size)
    throw refused("for bytes " + std::to_string(start) + " to " + std::to_string(end));
}

// Every check comes before a handle is made, so a refused piece sends nothing; the content range
// is checked before the bounds, so its message wins when both fail.
Answer put_file_range(int fd, std::uint64_t file_size, const Piece& piece) {
  if (const auto checked = context::check_upload_address(piece.url); !checked)
    throw std::invalid_argument("not an upload address: " + checked.error());
  if (piece.limit.count() < 1 || piece.limit > kLongestLimit)
    throw std::invalid_argument("the time limit must be 1 to " + std::to_string(kLongestLimit.count()) + " ms, not " +
                                std::to_string(piece.limit.count()));
  if (piece.content_range) check_content_range(*piece.content_range, piece.start, piece.end);
  if (piece.start > piece.end || piece.end > file_size)
    throw std::invalid_argument("bytes " + std::to_string(piece.start) + " to " + std::to_string(piece.end) +
                                " are not in a file of " + std::to_string(file_size) + " bytes");
  const auto& lib = framework::curl::required_api();
  // The handle and the header list are freed by the library's own cleanup calls on every return
  // and throw.
  std::unique_ptr<CURL, decltype(lib.curl_easy_cleanup)> curl(lib.curl_easy_init(), lib.curl_easy_cleanup);
  if (!curl) throw std::runtime_error("the HTTP client could not be created");
  curl_slist* list = lib.curl_slist_append(nullptr, ("Content-Type: " + piece.content_type).c_str());
  if (piece.content_range) list = lib.curl_slist_append(list, ("Content-Range: " + *piece.content_range).c_str());
  // No "Expect: 100-continue" wait: the store answers a refused piece at once anyway.
  list = lib.curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(lib.curl_slist_free_all)> headers(list, lib.curl_slist_free_all);

  Transfer t;
  t.fd = fd;
  t.next = piece.start;
  t.end = piece.end;
  CURL* c = curl.get();
  lib.curl_easy_setopt(c, CURLOPT_URL, piece.url.c_str());
  lib.curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);  // PUT
  // The declared length makes curl send a Content-Length of end - start, which is 0 for a piece
  // without a body.
  lib.curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(piece.end - piece.start));
  lib.curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::on_read);
  lib.curl_easy_setopt(c, CURLOPT_READDATA, &t);
  lib.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  lib.curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::discard);
  // No other scheme may be used, and because redirects are not followed (curl's default), the
  // request stays at the checked address.
  lib.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which a threaded process needs.
  lib.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(piece.limit.count()));

  const CURLcode code = lib.curl_easy_perform(c);
  // Checked before the curl code: an aborting read callback also fails the transfer, and that
  // failure must come out as this error rather than as a "connection" answer.
  if (t.read_failed)
    throw std::runtime_error("the step file changed while bytes " + std::to_string(piece.start) + " to " +
                             std::to_string(piece.end) + " were sent");
  if (code != CURLE_OK) {
    // Headers caught before the failure are dropped, so an answer without a status carries no
    // range or retry-after.
    t.answer = Answer{};
    t.answer.failure = code == CURLE_OPERATION_TIMEDOUT ? "timeout" : "connection";
    t.answer.message = lib.curl_easy_strerror(code);
    log()->warn("An upload got no answer: {}", t.answer.message);
    return t.answer;
  }
  lib.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
  return t.answer;
}

// For example, step 3 of kind "mp4" looks up "3.mp4" under the folder's prefix; the served folder
// decides the file and its content type, which replaces any type the page sent.
Answer put_step_file(const framework::App& app, std::uint32_t step, std::string_view kind, Piece piece) {
  const auto& folder = app.context().served_folder;
  if (!folder) throw std::runtime_error("no step folder is served");
  const std::string name = std::to_string(step) + "." + std::string(kind);
  const auto served = framework::served_name(*folder, folder->prefix + name);
  const auto file = served ? framework::open_served(*folder, app.path(), served->name) : std::nullopt;
  if (!file) throw std::runtime_error("no such step file: " + name);
  // Closes the opened descriptor when put_file_range returns or throws.
  const std::unique_ptr<const int, void (*)(const int*)> closing(&file->fd, [](const int* fd) { ::close(*fd); });
  piece.content_type = served->type;
  return put_file_range(file->fd, file->size, piece);
}

// Absent headers become null; failure and message appear only when status is 0, the one case in
// which put_file_range fills them.
nlohmann::json to_json(const Answer& answer) {
  const auto text_or_null = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  nlohmann::json out{{"status", answer.status},
                     {"range", text_or_null(answer.range)},
                     {"retryAfter", text_or_null(answer.retry_after)}};
  if (answer.status == 0) {
    out["failure"] = answer.failure;
    out["message"] = answer.message;
  }
  return out;
}

}  // namespace zembro_lib::services::step_upload
