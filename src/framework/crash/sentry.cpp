#include "framework/crash/sentry.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>

#include "framework/crash/envelope.h"
#include "framework/crash/native_crash.h"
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

bool is_hex(int c) { return std::isxdigit(c) != 0; }
bool is_digit(int c) { return std::isdigit(c) != 0; }

bool is_host_char(int c) { return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_'; }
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
  return url + "/api/" + project_id + "/envelope/";
}

Dsn parse_dsn(std::string_view text) {
  auto fail = [](const char* why) { throw std::invalid_argument(why); };
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) fail("it is not a URL");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") fail("the scheme must be https or http");
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  if (at == std::string_view::npos) fail("no public key before the host");
  const auto key = rest.substr(0, at);
  if (key.size() != 32 || !every_char(key, is_hex))
    fail("the public key must be 32 hexadecimal digits");
  dsn.public_key = std::string(key);
  rest = rest.substr(at + 1);

  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) fail("no project id after the host");
  std::string_view authority = rest.substr(0, slash);
  std::string_view project = rest.substr(slash + 1);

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
    const auto colon = authority.find(':');
    dsn.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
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

  if (project.ends_with('/')) project.remove_suffix(1);
  if (!every_char(project, is_digit)) fail("the project id must be a number");
  dsn.project_id = std::string(project);
  return dsn;
}

struct Client::State {
  mutable std::mutex mutex;
  Options options;
  std::shared_ptr<Transport> transport;  // none: reporting off
  std::deque<nlohmann::json> breadcrumbs;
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
    if (!event.contains("release") && !options.release.empty()) event["release"] = options.release;
    if (!event.contains("environment") && !options.environment.empty()) event["environment"] = options.environment;
    if (!event.contains("sdk")) event["sdk"] = sdk();
    if (!event.contains("contexts")) event["contexts"] = contexts;
    if (with_breadcrumbs && !has_breadcrumbs(event) && !breadcrumbs.empty())
      event["breadcrumbs"] = {{"values", nlohmann::json(breadcrumbs)}};
  }

  void queue_pending_crashes() {
    for (const auto& file : pending_crash_files(options.crash_folder)) {
      const auto record = read_crash_record(file);
      if (!record) {
        log::get(kLogTarget)->info("unreadable crash record removed: {}", file.filename().string());
        std::error_code ec;
        std::filesystem::remove(file, ec);
        continue;
      }
      nlohmann::json event = crash_event(*record);
      complete(event, false);
      transport->send(event_envelope(event, std::chrono::system_clock::now()), [file](bool accepted) {
        if (!accepted) return;  // kept for the next start
        std::error_code ec;
        std::filesystem::remove(file, ec);
      });
    }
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
    logger->info("error reporting is off: the DSN is malformed: {}", e.what());
    return;
  }
  const std::string auth = "Sentry sentry_version=7, sentry_key=" + dsn.public_key +
                           ", sentry_client=quorvel/" + version_of(state_->options.release);
  state_->transport = std::make_shared<Transport>(dsn.envelope_url(), auth);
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
  const bool installed = install_crash_handler(folder, release);
  if (!installed) log::get(kLogTarget)->info("native crashes are not recorded: the crash handler could not be installed");
  return installed;
}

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
  if (!state_->transport->send(event_envelope(event, std::chrono::system_clock::now()))) return {};
  return id;
}

void Client::add_breadcrumb(nlohmann::json breadcrumb) {
  if (!breadcrumb.is_object()) throw std::invalid_argument("a breadcrumb must be a JSON object");
  if (!breadcrumb.contains("timestamp")) breadcrumb["timestamp"] = rfc3339(std::chrono::system_clock::now());
  std::lock_guard lock(state_->mutex);
  const std::size_t limit = state_->options.max_breadcrumbs;
  if (limit == 0) return;
  state_->breadcrumbs.push_back(std::move(breadcrumb));
  while (state_->breadcrumbs.size() > limit) state_->breadcrumbs.pop_front();
}

nlohmann::json Client::breadcrumbs() const {
  std::lock_guard lock(state_->mutex);
  return nlohmann::json(state_->breadcrumbs);
}

void Client::send_envelope(std::string bytes) {
  std::lock_guard lock(state_->mutex);
  if (state_->transport) state_->transport->send(std::move(bytes));
}

void Client::send_page_envelope(std::string bytes) {
  Envelope envelope = parse_envelope(bytes);
  std::lock_guard lock(state_->mutex);
  if (!state_->transport) return;
  // The pages' envelopes name their placeholder project; the service
  // refuses an envelope whose address differs from the request's.
  bool changed = envelope.header.erase("dsn") > 0;
  if (!state_->breadcrumbs.empty()) {
    for (auto& item : envelope.items) {
      if (item.header["type"] != "event") continue;
      nlohmann::json event = nlohmann::json::parse(item.payload, nullptr, false);
      if (!event.is_object() || has_breadcrumbs(event)) continue;
      event["breadcrumbs"] = {{"values", nlohmann::json(state_->breadcrumbs)}};
      item.payload = event.dump();
      changed = true;
    }
  }
  state_->transport->send(changed ? serialize(envelope) : std::move(bytes));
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
