#pragma once
// A small error-reporting client for the Sentry service: events, breadcrumbs
// and the pages' own envelopes go out as envelopes over HTTP, from a sender
// thread of the client, so no caller ever waits for the network.
//
// Native crashes are written to a pending-crash file by a signal handler
// (crash/native_crash.h) and sent as a fatal event by the next `init` with
// reporting on; no crash-reporter process is run.
//
// Every member of `Client` may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace framework::sentry {

struct Options {
  // "<scheme>://<32 hex public key>@<host>[:port]/<numeric project id>";
  // empty switches reporting off.
  std::string dsn;
  std::string release;  // "Quorvel@0.5.4"; its part after "@" also names the client version
  std::string environment = "production";
  double sample_rate = 1.0;         // share of the client's own events that is sent
  double traces_sample_rate = 0.0;  // this client makes no traces; kept for the settings record
  std::size_t max_breadcrumbs = 100;
  std::chrono::milliseconds shutdown_timeout{2000};
  bool auto_session_tracking = false;  // sessions are never sent
  // Where native crashes leave their records until they are sent; empty:
  // crashes are not recorded.
  std::filesystem::path crash_folder;
};

// The parts of a project address. Its `public_key` is a secret of sorts and
// never goes into a log line.
struct Dsn {
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string project_id;

  // "<scheme>://<host>[:port]/api/<project>/envelope/"
  std::string envelope_url() const;
};

// Throws std::invalid_argument saying what is wrong; the message never holds
// the key.
Dsn parse_dsn(std::string_view text);

class Client {
 public:
  Client();
  ~Client();  // closes with the shutdown timeout
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes a previous start, then starts with `options`. An empty or
  // malformed DSN leaves reporting off (logged once). With reporting on,
  // pending crash records in the crash folder are queued for sending; each
  // file is removed once the service has accepted it.
  void init(Options options);
  bool enabled() const;

  // Installs the native crash handlers for the crash folder and this
  // release. Answers false when reporting is off, no folder is set or the
  // handlers cannot be installed.
  bool start_crash_handler();

  // Each answers the event id (32 hex digits), or an empty text when the event
  // is not sent (reporting off, sampled out or the queue full).
  std::string capture_message(const std::string& message, const std::string& level = "info");
  // `event` is a JSON object in the Sentry event shape; missing fields
  // (event_id, timestamp, platform, release, environment, sdk, contexts,
  // breadcrumbs) are filled in. Throws std::invalid_argument for a non-object.
  std::string capture_event(nlohmann::json event);

  // Keeps the newest `max_breadcrumbs`; a missing timestamp is set to now.
  // Throws std::invalid_argument for a non-object.
  void add_breadcrumb(nlohmann::json breadcrumb);
  nlohmann::json breadcrumbs() const;  // oldest first

  // Sends an envelope as it is. Dropped when reporting is off.
  void send_envelope(std::string bytes);
  // An envelope built by a page: checked (std::invalid_argument when it is
  // malformed); its header loses the page's placeholder "dsn", and an event
  // in it that carries no breadcrumbs gets the client's, as the pages keep
  // none themselves. Anything else goes out byte for byte.
  void send_page_envelope(std::string bytes);

  // Waits until every queued envelope has been sent or has failed; answers
  // false when `timeout` passes first.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes for at most `timeout`, then stops the sender; an unfinished send
  // is abandoned. Reporting is off afterwards.
  void close(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Held for the life of the program: releasing it sends what is pending,
// waiting at most the shutdown timeout.
class [[nodiscard]] Guard {
 public:
  Guard(Client& client, std::chrono::milliseconds timeout) : client_(&client), timeout_(timeout) {}
  Guard(Guard&& other) noexcept : client_(other.client_), timeout_(other.timeout_) { other.client_ = nullptr; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  Guard& operator=(Guard&&) = delete;
  ~Guard() {
    if (client_) client_->close(timeout_);
  }

 private:
  Client* client_;
  std::chrono::milliseconds timeout_;
};

// The process-wide client that the start-up and the pages' bridge share.
Client& client();

// The breadcrumb level of a log record's level (1 trace to 5 error).
const char* breadcrumb_level(int log_level);

// Starts the process-wide client; the answer is held until the program ends.
Guard init(Options options);

// The crash-report bridge's page commands, "plugin:sentry|<command>":
//   "envelope"   {"envelope": "<envelope text>"} or {"envelope": [<byte 0..255>, ...]}
//   "breadcrumb" {"breadcrumb": {<Sentry breadcrumb object>}} or {"breadcrumbs": [{...}, ...]}
// Both answer null, also with reporting off. Bad arguments and unknown
// commands throw std::invalid_argument with a message for the rejected call.
bool is_page_command(std::string_view command);
nlohmann::json handle_page_command(Client& client, const std::string& command, const nlohmann::json& args);

}  // namespace framework::sentry
