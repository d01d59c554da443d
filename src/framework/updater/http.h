#pragma once
// The updater's HTTP requests over libcurl (opened on the first request).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework::updater::http {

struct Answer {
  long status = 0;
  std::string status_text;  // "404 Not Found": the standard reason, or the number alone
  std::string body;
};

struct Options {
  std::string accept;
  std::string product;  // "quorvel-updater/0.5.5": the User-Agent, followed by libcurl's version
  bool https_only = true;  // also for redirects
  // Whether a redirect may go to this address; unset: any the protocols allow.
  std::function<bool(const std::string& target)> redirect_allowed;
  long timeout_seconds = 0;  // whole request; 0: none, a stalled transfer still ends
};

// A GET; throws std::runtime_error on a network failure.
Answer get(const std::string& url, const Options& options);

// A GET whose body is handed over piece by piece; `on_start` runs once the
// final answer's head is in, with its status and length (when known), and
// answers whether to read the body. Throws std::runtime_error on a network
// failure. Answers the status and the status text.
struct StreamHandlers {
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_start;
  std::function<void(const char* data, std::size_t size)> on_data;
};
Answer get_streamed(const std::string& url, const Options& options, const StreamHandlers& handlers);

}  // namespace framework::updater::http
