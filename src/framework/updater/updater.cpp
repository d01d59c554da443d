/*
 * Reads the updater settings, decides which addresses and redirects may be fetched, and drives one
 * update from check to install. `check` asks each endpoint in turn for a release description and
 * offers it only when it is newer than the running version. `download_and_install` needs a
 * configured key and checks the folder first, then downloads the package, verifies its minisign
 * signature and matches the signature's trusted comment against the offer. Only after all of that
 * does it hand the package and the resulting manifest to `install_archive`. Every request takes
 * its options from `request_options`, which ties the allowed redirects to the address first asked
 * for.
 */
#include "framework/updater/updater.h"

#include <arpa/inet.h>
#include <glib.h>

#include <memory>
#include <stdexcept>

#include "framework/bridge/base64.h"
#include "framework/log.h"
#include "framework/updater/http.h"
#include "framework/updater/install.h"
#include "framework/updater/minisign.h"

namespace framework::updater {
namespace {

// Built on the first call; later calls answer the same logger.
const auto& logger() {
  static const auto l = log::get("framework::updater");
  return l;
}

struct UrlParts {
  std::string scheme, host;
};

// The scheme (lower case) and host (an IPv6 address without its brackets) of
// an absolute URL with a host.
std::optional<UrlParts> url_parts(const std::string& url) {
  // The unique_ptr releases the parsed URI on every return path; a relative or unparsable URL
  // yields null here.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                       g_uri_unref);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed.get());
  // An address without a host, or with an empty one, gives no parts, so `transport_allowed` and
  // `redirect_allowed` refuse it.
  if (!host || !*host) return std::nullopt;
  return UrlParts{g_uri_get_scheme(parsed.get()), host};
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

constexpr const char* kNoKey = "no update-signing public key is configured, so no update can be verified or installed";

// Copies the bytes one to one into chars, without any decoding.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

// Absent keys keep the defaults of Settings; `windows` is only checked to be an object.
Settings read_settings(const nlohmann::json& updater) {
  if (!updater.is_object()) throw std::invalid_argument("invalid updater settings: expected an object");
  Settings s;
  if (updater.contains("dangerousInsecureTransportProtocol")) {
    const auto& v = updater["dangerousInsecureTransportProtocol"];
    if (!v.is_boolean()) throw std::invalid_argument("invalid updater settings: `dangerousInsecureTransportProtocol` must be a boolean");
    s.dangerous_insecure_transport = v.get<bool>();
  }
  if (updater.contains("endpoints")) {
    const auto& list = updater["endpoints"];
    if (!list.is_array()) throw std::invalid_argument("invalid updater settings: `endpoints` must be a list of URLs");
    for (const auto& e : list) {
      if (!e.is_string()) throw std::invalid_argument("invalid updater settings: `endpoints` must be a list of URLs");
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  if (updater.contains("pubkey")) {
    if (!updater["pubkey"].is_string()) throw std::invalid_argument("invalid updater settings: `pubkey` must be a text");
    s.pubkey = updater["pubkey"].get<std::string>();
  }
  if (updater.contains("windows") && !updater["windows"].is_object())
    throw std::invalid_argument("invalid updater settings: `windows` must be an object");
  // Runs after every key is read, so the insecure flag applies whatever order the keys come in. An
  // empty endpoint list passes.
  for (const auto& e : s.endpoints)
    if (!transport_allowed(e, s.dangerous_insecure_transport)) throw std::invalid_argument(kInsecureEndpoint);
  return s;
}

bool transport_allowed(const std::string& url, bool insecure_allowed) {
  const auto parts = url_parts(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && (insecure_allowed || is_loopback(parts->host));
}

bool redirect_allowed(const std::string& from, const std::string& to, bool insecure_allowed) {
  const auto source = url_parts(from);
  const auto target = url_parts(to);
  if (!source || !target) return false;
  if (target->scheme == "https") return true;
  // Plain http stays plain http on this machine: an https address does not
  // step down to it, a loopback one does not leave the machine with it.
  return source->scheme == "http" && transport_allowed(to, insecure_allowed);
}

// When the URL itself would not pass `transport_allowed`, the request is restricted to https. The
// redirect check copies the URL and the flag, so it keeps no reference to this Updater.
http::Options Updater::request_options(const std::string& url, const char* accept) const {
  http::Options options;
  options.accept = accept;
  options.product = product_;
  options.https_only = !transport_allowed(url, settings_.dangerous_insecure_transport);
  options.redirect_allowed = [url, insecure = settings_.dangerous_insecure_transport](const std::string& target) {
    return redirect_allowed(url, target, insecure);
  };
  return options;
}

// `current_text_` keeps the text as given for placeholders and messages, while `product_` uses the
// parsed version's own text.
Updater::Updater(Settings settings, std::string current_version, std::string arch, std::string identifier)
    : settings_(std::move(settings)),
      current_text_(std::move(current_version)),
      arch_(std::move(arch)),
      identifier_(std::move(identifier)) {
  auto v = Version::parse(current_text_);
  if (!v) throw std::invalid_argument("the program's version `" + current_text_ + "` is not a semantic version");
  current_ = *v;
  product_ = "quorvel-updater/" + current_.to_string();
}

// Endpoints are tried in order until one gives a release. A non-2xx answer moves on without
// recording a failure, and a 204 ends the check at once with no update.
std::optional<Update> Updater::check() const {
  std::optional<Release> found;
  std::optional<std::string> last_failure;
  for (const auto& endpoint : settings_.endpoints) {
    const auto url = fill_placeholders(endpoint, current_text_, "linux", arch_);
    auto options = request_options(url, "application/json");
    // Set after `request_options`, so it applies to the release query only.
    options.timeout_seconds = 60;
    try {
      const auto answer = http::get(url, options);
      if (answer.status < 200 || answer.status > 299) continue;  // another endpoint may know
      if (answer.status == 204) return std::nullopt;  // the endpoint says: no update
      // Parsing without exceptions: bad JSON becomes a discarded value and is reported through the
      // catch below like any other failure.
      const auto body = nlohmann::ordered_json::parse(answer.body, nullptr, false);
      if (body.is_discarded()) throw std::invalid_argument("the release description is not valid JSON");
      found = parse_release(body);
      break;
    } catch (const std::exception& e) {
      logger()->info("update endpoint {} failed: {}", url, e.what());
      last_failure = e.what();
    }
  }
  // A release from a later endpoint wins over an earlier endpoint's failure.
  if (!found) throw std::runtime_error(last_failure ? *last_failure : "Could not fetch a valid release JSON from the remote");
  // An equal or older release is no update.
  if (!(found->version > current_)) return std::nullopt;
  // Any exception from `package_for` reaches the caller, as the loop's handler no longer applies
  // here.
  Update update{current_text_, *found, found->package_for(target()), target()};
  return update;
}

// The key is decoded and parsed on every call, so a bad key is reported when verifying, not when
// the settings are read.
std::string Updater::verify(const std::vector<std::uint8_t>& package, const std::string& signature) const {
  if (settings_.pubkey.empty()) throw std::runtime_error(kNoKey);
  const auto key_text = base64::decode(settings_.pubkey);
  if (!key_text) throw std::runtime_error("the configured update public key is not Base64 text");
  minisign::PublicKey key;
  try {
    key = minisign::parse_public_key(text_of(*key_text));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("the configured update public key is unusable: ") + e.what());
  }
  const auto signature_text = base64::decode(signature);
  if (!signature_text) throw std::runtime_error("the update signature is not Base64 text");
  return minisign::verify(key, text_of(*signature_text), package);
}

// Example: "timestamp:1 version:1.2.0 platform:linux-x86_64" gives version "1.2.0" and platform
// "linux-x86_64". Empty words from repeated blanks match neither prefix, and a later word
// overwrites an earlier one.
Manifest Updater::bound_release(const std::string& trusted_comment, const Update& update) const {
  std::optional<std::string> version, platform;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of(" \t", at);
    const auto word = trusted_comment.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // 8 and 9 are the lengths of "version:" and "platform:".
    if (word.starts_with("version:")) version = word.substr(8);
    if (word.starts_with("platform:")) platform = word.substr(9);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!version || !platform)
    throw std::runtime_error("the update signature does not name the release it belongs to (its trusted comment \"" +
                             trusted_comment + "\" lacks version: or platform:)");
  const auto signed_version = Version::parse(*version);
  const auto offered = update.release.version.to_string();
  // Versions are compared as semantic versions, so two different texts of one version match.
  if (!signed_version || !(*signed_version == update.release.version))
    throw std::runtime_error("the signed package is version " + *version + ", not the offered version " + offered);
  if (!(*signed_version > current_))
    throw std::runtime_error("the signed package's version " + *version + " is not newer than the running version " +
                             current_text_);
  if (*platform != update.target)
    throw std::runtime_error("the signed package is for " + *platform + ", not for " + update.target);
  // The manifest carries the offered version's own text, not the text from the comment.
  return {identifier_, offered, *platform};
}

std::vector<std::uint8_t> Updater::download(const Update& update, const ProgressHandler& on_event) const {
  const auto options = request_options(update.package.url, "application/octet-stream");
  const auto send = [&](nlohmann::ordered_json event) {
    if (on_event) on_event(event);
  };

  std::vector<std::uint8_t> bytes;
  http::StreamHandlers handlers;
  // For a non-2xx status this answers false and sends no Started event; a known length reserves
  // the buffer in advance.
  handlers.on_start = [&](long status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) return false;
    nlohmann::ordered_json data;
    data["contentLength"] = length ? nlohmann::ordered_json(*length) : nlohmann::ordered_json(nullptr);
    if (length) bytes.reserve(static_cast<std::size_t>(*length));
    send({{"event", "Started"}, {"data", data}});
    return true;
  };
  handlers.on_data = [&](const char* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    // One Progress event per chunk, with that chunk's byte count.
    send({{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
  };
  const auto answer = http::get_streamed(update.package.url, options, handlers);
  if (answer.status < 200 || answer.status > 299)
    throw std::runtime_error("Download request failed with status: " + answer.status_text);
  // Sent only after the final status is 2xx.
  send({{"event", "Finished"}});
  return bytes;
}

void Updater::download_and_install(const Update& update, const std::filesystem::path& folder,
                                   const ProgressHandler& on_event) const {
  // Without a key nothing could be verified: refuse before fetching anything.
  if (settings_.pubkey.empty()) throw std::runtime_error(kNoKey);
  // The folder is checked before anything is fetched.
  check_application_folder(folder, identifier_);
  const auto package = download(update, on_event);
  // Verification must come before binding, since binding reads the trusted comment that
  // verification returns.
  const auto bound = bound_release(verify(package, update.package.signature), update);
  install_archive(package, folder, &bound);
  logger()->info("installed version {} into {}", update.release.version.to_string(), folder.string());
}

// An absent date or notes becomes JSON null; `rawJson` is the release description as parsed.
nlohmann::ordered_json offer_json(const Update& update, std::uint32_t rid) {
  nlohmann::ordered_json o;
  o["rid"] = rid;
  o["available"] = true;
  o["currentVersion"] = update.current_version;
  o["version"] = update.release.version.to_string();
  o["date"] = update.release.pub_date ? nlohmann::ordered_json(*update.release.pub_date) : nlohmann::ordered_json(nullptr);
  o["body"] = update.release.notes ? nlohmann::ordered_json(*update.release.notes) : nlohmann::ordered_json(nullptr);
  o["rawJson"] = update.release.raw;
  return o;
}

}  // namespace framework::updater
