#include "framework/crash/sentry.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>

#include "framework/crash/breadcrumb_file.h"
#include "framework/crash/envelope.h"
#include "framework/crash/native_crash.h"
#include "framework/crash/scrub.h"
#include "framework/crash/transport.h"
#include "framework/log.h"
#include "utils/process_lifetime.h"

namespace framework::sentry {
namespace {

constexpr const char* kLogTarget = "framework::sentry";
constexpr const char* kSdkName = "quorvel.native";

// True for a non-empty text whose every character passes `test`.
bool every_char(std::string_view text, bool (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return test(static_cast<unsigned char>(c)); });
}

bool is_digit(int c) { return std::isdigit(c) != 0; }

bool is_host_char(int c) { return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_'; }
bool is_key_char(int c) { return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '%'; }
bool is_ipv6_char(int c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; }

// The part of "Name@1.2.3" after the last "@".
std::string version_of(const std::string& release) {
  const auto at = release.rfind('@');
  const std::string version = at == std::string::npos ? release : release.substr(at + 1);
  return version.empty() ? "unknown" : version;
}

nlohmann::json os_contexts() {
  utsname names{};
  if (uname(&names) != 0) return nlohmann::json::object();
  return {{"os", {{"name", names.sysname}, {"kernel_version", names.release}}}, {"device", {{"arch", names.machine}}}};
}

bool has_breadcrumbs(const nlohmann::json& event) {
  const auto it = event.find("breadcrumbs");
  if (it == event.end() || it->is_null()) return false;
  if (it->is_array()) return !it->empty();
  if (it->is_object()) {
    const auto values = it->find("values");
    return values != it->end() && values->is_array() && !values->empty();
  }
  return true;  // something of its own: left alone
}

}  // namespace

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port) url += ":" + std::to_string(*port);
  return url + path + "api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(const std::string& client) const {
  std::string header = "Sentry sentry_version=7, sentry_key=" + public_key;
  if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
  return header + ", sentry_client=" + client;
}

// As the service's own clients read an address: any public key (and an old
// secret key after it), a path before the project id, and no regard for a
// query or fragment.
Dsn parse_dsn(std::string_view text) {
  auto fail = [](const char* why) { throw std::invalid_argument(why); };
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) fail("it is not a URL");
  for (char c : text.substr(0, scheme_end)) dsn.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (dsn.scheme != "https" && dsn.scheme != "http") fail("the scheme must be https or http");
  std::string_view rest = text.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));

  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) fail("no public key before the host");
  const auto user = authority.substr(0, at);
  const auto colon = user.find(':');
  const auto public_key = user.substr(0, colon);
  const auto secret_key = colon == std::string_view::npos ? std::string_view() : user.substr(colon + 1);
  if (public_key.empty()) fail("no public key before the host");
  // The keys go into a header: nothing that would end or split it.
  if (!every_char(public_key, is_key_char) || (!secret_key.empty() && !every_char(secret_key, is_key_char)))
    fail("a key holds characters no key has");
  dsn.public_key = std::string(public_key);
  dsn.secret_key = std::string(secret_key);
  authority = authority.substr(at + 1);

  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || !every_char(authority.substr(1, close - 1), is_ipv6_char))
      fail("the host is not a valid address");
    dsn.host = std::string(authority.substr(0, close + 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') fail("the host is not a valid address");
      port = after.substr(1);
      if (port.empty()) fail("the port must be a number from 1 to 65535");
    }
  } else {
    const auto port_colon = authority.find(':');
    dsn.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      port = authority.substr(port_colon + 1);
      if (port.empty()) fail("the port must be a number from 1 to 65535");
    }
    if (dsn.host.empty()) fail("no host");
    if (!every_char(dsn.host, is_host_char)) fail("the host is not a valid name");
  }
  if (!port.empty()) {
    if (port.size() > 5 || !every_char(port, is_digit))
      fail("the port must be a number from 1 to 65535");
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) fail("the port must be a number from 1 to 65535");
    dsn.port = static_cast<std::uint16_t>(number);
  }

  if (slash == std::string_view::npos) fail("no project id after the host");
  std::string_view path = rest.substr(slash);
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto last = path.rfind('/');
  const auto project = path.substr(last + 1);
  if (!every_char(project, is_digit)) fail("the project id must be a number");
  dsn.path = std::string(path.substr(0, last + 1));
  dsn.project_id = std::string(project);
  return dsn;
}

std::string dsn_setting(std::string_view built_in) {
  if (!built_in.empty()) return std::string(built_in);
  const char* from_environment = std::getenv("SENTRY_DSN");
  return from_environment ? from_environment : "";
}

struct Client::State {
  mutable std::mutex mutex;
  Options options;
  std::shared_ptr<Transport> transport;  // none: reporting off
  std::deque<nlohmann::json> breadcrumbs;
  BreadcrumbFile breadcrumb_file;  // open while native crashes are recorded
  Scrubber scrubber;
  std::mt19937_64 sampler{std::random_device{}()};
  const nlohmann::json contexts = os_contexts();

  nlohmann::json sdk() const { return {{"name", kSdkName}, {"version", version_of(options.release)}}; }

  // Fills what the event leaves out; the caller holds the lock.
  void complete(nlohmann::json& event, bool with_breadcrumbs) const {
    const auto now = std::chrono::system_clock::now();
    if (!event.contains("event_id")) event["event_id"] = new_event_id();
    if (!event.contains("timestamp")) event["timestamp"] = rfc3339(now);
    if (!event.contains("platform")) event["platform"] = "native";
    if (!event.contains("level")) event["level"] = "error";
    fill_release(event);
    if (!event.contains("sdk")) event["sdk"] = sdk();
    if (!event.contains("contexts")) event["contexts"] = contexts;
    if (with_breadcrumbs && !has_breadcrumbs(event) && !breadcrumbs.empty())
      event["breadcrumbs"] = {{"values", nlohmann::json(breadcrumbs)}};
  }

  // Sets `key` of `into` to `value` where it holds none (missing, null or
  // empty); `typed`: as a span attribute, {"value", "type"}. Answers whether
  // it did.
  static bool fill(nlohmann::json& into, const char* key, const std::string& value, bool typed = false) {
    if (value.empty() || !into.is_object()) return false;
    const auto it = into.find(key);
    if (it != into.end() && !it->is_null() && *it != "") return false;
    into[key] = typed ? nlohmann::json{{"value", value}, {"type", "string"}} : nlohmann::json(value);
    return true;
  }

  // The release and environment, where the event (or an envelope's trace
  // header) carries none of its own.
  bool fill_release(nlohmann::json& event) const {
    const bool release = fill(event, "release", options.release);
    return fill(event, "environment", options.environment) || release;
  }

  // A page's span item: each span of it ("items") names them among its
  // attributes.
  bool fill_span_release(nlohmann::json& item) const {
    const auto spans = item.find("items");
    if (spans == item.end() || !spans->is_array()) return false;
    bool filled = false;
    for (auto& span : *spans) {
      if (!span.is_object()) continue;
      auto& attributes = span["attributes"];
      if (attributes.is_null()) attributes = nlohmann::json::object();
      filled |= fill(attributes, "sentry.release", options.release, true);
      filled |= fill(attributes, "sentry.environment", options.environment, true);
    }
    return filled;
  }

  // Every envelope leaves through here, scrubbed.
  bool send_event(nlohmann::json event, Transport::Done done = {}) {
    scrubber.scrub_json(event);
    return transport->send(event_envelope(event, std::chrono::system_clock::now()), std::move(done));
  }

  void queue_pending_crashes() {
    const auto& folder = options.crash_folder;
    std::vector<std::string> crashed_runs;
    for (const auto& file : pending_crash_files(folder)) {
      const auto record = read_crash_record(file);
      if (!record) {
        log::get(kLogTarget)->info("unreadable crash record removed: {}", file.filename().string());
        std::error_code ec;
        std::filesystem::remove(file, ec);
        continue;
      }
      nlohmann::json event = crash_event(*record);
      // What led up to the crash, from its own run: not this one's.
      const auto led_up = read_breadcrumbs(folder, record->run, options.max_breadcrumbs);
      if (!led_up.empty()) event["breadcrumbs"] = {{"values", led_up}};
      complete(event, false);
      crashed_runs.push_back(record->run);
      send_event(std::move(event), [file, folder, run = record->run](bool accepted) {
        if (!accepted) return;  // kept for the next start
        std::error_code ec;
        std::filesystem::remove(file, ec);
        remove_breadcrumbs(folder, run);
      });
    }
    // Runs that ended without a crash record (a kill, a power loss) leave
    // breadcrumbs nothing will send.
    for (const auto& run : runs_with_breadcrumbs(folder))
      if (std::find(crashed_runs.begin(), crashed_runs.end(), run) == crashed_runs.end()) remove_breadcrumbs(folder, run);
  }

  void keep_breadcrumb(nlohmann::json breadcrumb) {
    breadcrumb_file.append(breadcrumb);
    breadcrumbs.push_back(std::move(breadcrumb));
    while (breadcrumbs.size() > options.max_breadcrumbs) breadcrumbs.pop_front();
  }
};

Client::Client() : state_(std::make_unique<State>()) {}

Client::~Client() { close(state_->options.shutdown_timeout); }

void Client::init(Options options) {
  close(state_->options.shutdown_timeout);
  auto logger = log::get(kLogTarget);

  std::lock_guard lock(state_->mutex);
  state_->options = std::move(options);
  while (state_->breadcrumbs.size() > state_->options.max_breadcrumbs) state_->breadcrumbs.pop_front();
  if (state_->options.dsn.empty()) {
    logger->info("error reporting is off: no DSN set");
    return;
  }
  Dsn dsn;
  try {
    dsn = parse_dsn(state_->options.dsn);
  } catch (const std::invalid_argument& e) {
    logger->warn("error reporting is off: the DSN cannot be used: {}", e.what());
    return;
  }
  state_->transport = std::make_shared<Transport>(dsn.envelope_url(),
                                                  dsn.auth_header("quorvel/" + version_of(state_->options.release)));
  logger->info("error reporting is on for project {} at {}", dsn.project_id, dsn.host);
  if (!state_->options.crash_folder.empty()) state_->queue_pending_crashes();
}

bool Client::enabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->transport != nullptr;
}

bool Client::start_crash_handler() {
  std::filesystem::path folder;
  std::string release;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->transport || state_->options.crash_folder.empty()) return false;
    folder = state_->options.crash_folder;
    release = state_->options.release;
  }
  // One name per run: the process and its start.
  const std::string run = "run-" + std::to_string(::getpid()) + "-" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch()).count());
  const bool installed = install_crash_handler(folder, release, run);
  if (!installed) {
    log::get(kLogTarget)->info("native crashes are not recorded: the crash handler could not be installed");
    return false;
  }
  std::lock_guard lock(state_->mutex);
  if (state_->breadcrumb_file.open(folder, run, state_->options.max_breadcrumbs)) {
    for (const auto& crumb : state_->breadcrumbs) state_->breadcrumb_file.append(crumb);
  } else {
    log::get(kLogTarget)->info("native crashes are recorded without the breadcrumbs before them: their file cannot be made");
  }
  return true;
}

void Client::keep_out_of_reports(const std::string& secret) { state_->scrubber.keep_out(secret); }

std::string Client::capture_message(const std::string& message, const std::string& level) {
  return capture_event({{"message", {{"formatted", message}}}, {"level", level}});
}

std::string Client::capture_event(nlohmann::json event) {
  if (!event.is_object()) throw std::invalid_argument("an event must be a JSON object");
  std::lock_guard lock(state_->mutex);
  if (!state_->transport) return {};
  const double rate = state_->options.sample_rate;
  if (rate < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(state_->sampler) >= rate) return {};
  state_->complete(event, true);
  std::string id = event["event_id"].is_string() ? event["event_id"].get<std::string>() : std::string();
  if (!state_->send_event(std::move(event))) return {};
  return id;
}

void Client::add_breadcrumb(nlohmann::json breadcrumb) {
  if (!breadcrumb.is_object()) throw std::invalid_argument("a breadcrumb must be a JSON object");
  if (!breadcrumb.contains("timestamp")) breadcrumb["timestamp"] = rfc3339(std::chrono::system_clock::now());
  // Kept scrubbed: on disk for a crash too.
  state_->scrubber.scrub_json(breadcrumb);
  std::lock_guard lock(state_->mutex);
  if (state_->options.max_breadcrumbs == 0) return;
  state_->keep_breadcrumb(std::move(breadcrumb));
}

nlohmann::json Client::breadcrumbs() const {
  std::lock_guard lock(state_->mutex);
  return nlohmann::json(state_->breadcrumbs);
}

namespace {

// Sends `envelope` scrubbed: as it came (`bytes`) when nothing changed.
void send_scrubbed(Transport& transport, const Scrubber& scrubber, Envelope envelope, std::string bytes, bool changed) {
  changed |= scrubber.scrub_envelope(envelope);
  transport.send(changed ? serialize(envelope) : std::move(bytes));
}

}  // namespace

void Client::send_envelope(std::string bytes) {
  Envelope envelope = parse_envelope(bytes);
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard lock(state_->mutex);
    transport = state_->transport;
  }
  if (transport) send_scrubbed(*transport, state_->scrubber, std::move(envelope), std::move(bytes), false);
}

void Client::send_page_envelope(std::string bytes) {
  Envelope envelope = parse_envelope(bytes);
  std::shared_ptr<Transport> transport;
  // The pages' envelopes name their placeholder project; the service
  // refuses an envelope whose address differs from the request's.
  bool changed = envelope.header.erase("dsn") > 0;
  {
    std::lock_guard lock(state_->mutex);
    transport = state_->transport;
    if (!transport) return;
    // The pages set no release: the core's names their version.
    if (const auto trace = envelope.header.find("trace"); trace != envelope.header.end())
      changed |= state_->fill_release(*trace);
    for (auto& item : envelope.items) {
      const auto& type = item.header["type"];
      const bool is_event = type == "event";
      const bool is_span = type == "span";
      if (!is_event && !is_span && type != "transaction") continue;
      nlohmann::json payload = nlohmann::json::parse(item.payload, nullptr, false);
      if (!payload.is_object()) continue;
      bool filled = is_span ? state_->fill_span_release(payload) : state_->fill_release(payload);
      if (is_event && !has_breadcrumbs(payload) && !state_->breadcrumbs.empty()) {
        payload["breadcrumbs"] = {{"values", nlohmann::json(state_->breadcrumbs)}};
        filled = true;
      }
      if (!filled) continue;
      item.payload = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      changed = true;
    }
  }
  send_scrubbed(*transport, state_->scrubber, std::move(envelope), std::move(bytes), changed);
}

bool Client::flush(std::chrono::milliseconds timeout) {
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard lock(state_->mutex);
    transport = state_->transport;
  }
  return !transport || transport->flush(timeout);
}

void Client::close(std::chrono::milliseconds timeout) {
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard lock(state_->mutex);
    transport = std::move(state_->transport);
    // The run ends without a crash: its breadcrumbs are for no record.
    state_->breadcrumb_file.remove();
  }
  if (transport) transport->close(timeout);
}

// Closed by its Guard; a task may still report through it at exit.
Client& client() { return zembro_lib::utils::process_lifetime<Client>(); }

const char* breadcrumb_level(int log_level) {
  if (log_level <= 2) return "debug";
  if (log_level == 3) return "info";
  return log_level == 4 ? "warning" : "error";
}

Guard init(Options options) {
  const auto timeout = options.shutdown_timeout;
  client().init(std::move(options));
  return Guard(client(), timeout);
}

bool is_page_command(std::string_view command) { return command == "envelope" || command == "breadcrumb"; }

nlohmann::json handle_page_command(Client& client, const std::string& command, const nlohmann::json& args) {
  if (command == "envelope") {
    const auto it = args.is_object() ? args.find("envelope") : args.end();
    if (!args.is_object() || it == args.end())
      throw std::invalid_argument("envelope expects {\"envelope\": text or array of bytes}");
    std::string bytes;
    if (it->is_string()) {
      bytes = it->get<std::string>();
    } else if (it->is_array()) {
      bytes.reserve(it->size());
      for (const auto& byte : *it) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
          throw std::invalid_argument("envelope bytes must be whole numbers from 0 to 255");
        bytes.push_back(static_cast<char>(byte.get<std::uint8_t>()));
      }
    } else {
      throw std::invalid_argument("envelope expects {\"envelope\": text or array of bytes}");
    }
    client.send_page_envelope(std::move(bytes));
    return nullptr;
  }
  if (command == "breadcrumb") {
    // One, or those a page gathered for a moment, in their order.
    const char* expects = "breadcrumb expects {\"breadcrumb\": {...}} or {\"breadcrumbs\": [{...}, ...]}";
    if (args.is_object() && args.contains("breadcrumbs")) {
      const auto& crumbs = args["breadcrumbs"];
      if (!crumbs.is_array() || !std::all_of(crumbs.begin(), crumbs.end(), [](const auto& c) { return c.is_object(); }))
        throw std::invalid_argument(expects);
      for (const auto& crumb : crumbs) client.add_breadcrumb(crumb);
      return nullptr;
    }
    if (!args.is_object() || !args.contains("breadcrumb") || !args["breadcrumb"].is_object())
      throw std::invalid_argument(expects);
    client.add_breadcrumb(args["breadcrumb"]);
    return nullptr;
  }
  throw std::invalid_argument("unknown sentry command \"" + command + "\"");
}

}  // namespace framework::sentry
