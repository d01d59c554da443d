#pragma once
// The updater: asks the endpoints for a newer release, downloads its
// package, checks its minisign signature and installs it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/updater/app_folder.h"
#include "framework/updater/http.h"
#include "framework/updater/release.h"
#include "framework/updater/semver.h"

namespace framework::updater {

inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct Settings {
  std::vector<std::string> endpoints;  // tried in order
  std::string pubkey;  // Base64 of the minisign public-key text; empty: nothing can be installed
  bool dangerous_insecure_transport = false;  // lets tests talk plain HTTP to any host
};

// Whether `url` may be fetched: https always; plain http only to this machine
// (127.0.0.0/8, ::1, localhost), where a local release service answers, or
// anywhere when insecure transport is allowed.
bool transport_allowed(const std::string& url, bool insecure_allowed);

// Whether a request to `from` may follow a redirect to `to`: to https, or
// from plain http to an address `transport_allowed` takes. So an https
// address never steps down to http, and a loopback one never leaves the
// machine over plain http.
bool redirect_allowed(const std::string& from, const std::string& to, bool insecure_allowed);

// Reads the `updater` settings: `endpoints`, `pubkey`,
// `dangerousInsecureTransportProtocol` and `windows` (no effect here); other
// keys are skipped. Throws std::invalid_argument for a malformed value and
// for an endpoint that `transport_allowed` refuses.
Settings read_settings(const nlohmann::json& updater);

// A newer release, found by a check.
struct Update {
  std::string current_version;
  Release release;
  PackageRef package;
  std::string target;
};

// Progress of a download: {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
using ProgressHandler = std::function<void(const nlohmann::ordered_json& event)>;

class Updater {
 public:
  // `arch` is the processor name ("x86_64", "aarch64", ...); `identifier`
  // names the program whose application folder may be replaced. Throws
  // std::invalid_argument when `current_version` is not a semantic version.
  Updater(Settings settings, std::string current_version, std::string arch, std::string identifier);

  // "linux-<arch>": the key of this program's package in `platforms`.
  std::string target() const { return "linux-" + arch_; }

  // Nothing when no newer release exists; throws std::runtime_error with the
  // failure's text.
  std::optional<Update> check() const;

  // Fetches the package, verifies it and unpacks it in place of `folder`,
  // which must be an application folder of this program (checked before
  // anything is fetched). The signature's trusted comment must name the
  // offered version, newer than the running one, and this platform, and the
  // package's manifest the same. Throws std::runtime_error; on any failure
  // `folder` is left as it was.
  void download_and_install(const Update& update, const std::filesystem::path& folder,
                            const ProgressHandler& on_event) const;

  // The package's bytes, with progress; throws std::runtime_error.
  std::vector<std::uint8_t> download(const Update& update, const ProgressHandler& on_event) const;

  // Throws std::runtime_error unless `signature` (Base64 of a minisign
  // signature text) is a signature of `package` by the configured key;
  // answers its trusted comment.
  std::string verify(const std::vector<std::uint8_t>& package, const std::string& signature) const;

  // What the trusted comment binds the package to, checked against `update`:
  // "version:<v>" and "platform:<target>" among its words. Throws
  // std::runtime_error for a package of another release or platform.
  Manifest bound_release(const std::string& trusted_comment, const Update& update) const;

 private:
  http::Options request_options(const std::string& url, const char* accept) const;

  Settings settings_;
  std::string current_text_;
  Version current_;
  std::string arch_;
  std::string identifier_;
  std::string product_;  // the User-Agent's first word
};

// The answer of "plugin:updater|check" for an update held under `rid`.
nlohmann::ordered_json offer_json(const Update& update, std::uint32_t rid);

}  // namespace framework::updater
