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
  // "<scheme>://<public key>[:<secret key>]@<host>[:port][/<path>]/<numeric
  // project id>", as the service hands it out; empty switches reporting off.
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

// The parts of a project address, read as the service's own clients read
// it. Its keys are secrets of sorts and never go into a log line.
struct Dsn {
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::string secret_key;  // empty in current addresses
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // before the project id, "/" or "/<prefix>/"
  std::string project_id;

  // "<scheme>://<host>[:port]<path>api/<project>/envelope/"
  std::string envelope_url() const;
  // The X-Sentry-Auth header's value.
  std::string auth_header(const std::string& client) const;
};

// Throws std::invalid_argument saying what is wrong; the message never holds
// a key.
Dsn parse_dsn(std::string_view text);

// The address to report to: the program's own, or when it has none the
// SENTRY_DSN environment variable, as the service's clients take it.
std::string dsn_setting(std::string_view built_in);

class Client {
 public:
  Client();
  ~Client();  // closes with the shutdown timeout
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes a previous start, then starts with `options`. An empty DSN
  // leaves reporting off (logged once at Info), one that cannot be used too
  // (logged once at Warning). With reporting on, pending crash records in
  // the crash folder are queued for sending, each with the breadcrumbs its
  // run left; a record and its breadcrumbs are removed once the service has
  // accepted it, breadcrumbs of runs that did not crash at once.
  void init(Options options);
  bool enabled() const;

  // Installs the native crash handlers for the crash folder and this
  // release, and from now on keeps this run's breadcrumbs beside them for a
  // crash record to find. Answers false when reporting is off, no folder is
  // set or the handlers cannot be installed.
  bool start_crash_handler();

  // Everything sent or kept from now on has `secret` taken out wherever it
  // occurs (see crash/scrub.h, which also finds secrets by their place).
  void keep_out_of_reports(const std::string& secret);

  // Each answers the event id (32 hex digits), or an empty text when the event
  // is not sent (reporting off, sampled out or the queue full).
  std::string capture_message(const std::string& message, const std::string& level = "info");
  // `event` is a JSON object in the Sentry event shape; missing fields
  // (event_id, timestamp, platform, release, environment, sdk, contexts,
  // breadcrumbs) are filled in. Throws std::invalid_argument for a non-object.
  std::string capture_event(nlohmann::json event);

  // Keeps the newest `max_breadcrumbs`, scrubbed; a missing timestamp is set
  // to now. Throws std::invalid_argument for a non-object.
  void add_breadcrumb(nlohmann::json breadcrumb);
  nlohmann::json breadcrumbs() const;  // oldest first

  // Every envelope below is checked (std::invalid_argument when it is
  // malformed) and scrubbed; one in which nothing changed goes out byte for
  // byte. Dropped when reporting is off.
  void send_envelope(std::string bytes);
  // An envelope built by a page: besides, its header loses the page's
  // placeholder "dsn", its trace header, events, transactions and spans get
  // the client's release and environment where they carry none, and an
  // event that carries no breadcrumbs gets the client's, as the pages keep
  // none themselves.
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
