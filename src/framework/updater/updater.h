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

#include "framework/updater/release.h"
#include "framework/updater/semver.h"

namespace framework::updater {

inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct Settings {
  std::vector<std::string> endpoints;  // tried in order
  std::string pubkey;  // Base64 of the minisign public-key text; empty: nothing can be installed
  bool dangerous_insecure_transport = false;  // lets tests talk plain HTTP
};

// Reads the `updater` settings: `endpoints`, `pubkey`,
// `dangerousInsecureTransportProtocol` and `windows` (no effect here); other
// keys are skipped. Throws std::invalid_argument for a malformed value and
// for an endpoint that is not https unless insecure transport is allowed.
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
  // `arch` is the processor name ("x86_64", "aarch64", ...); throws
  // std::invalid_argument when `current_version` is not a semantic version.
  Updater(Settings settings, std::string current_version, std::string arch);

  // "linux-<arch>": the key of this program's package in `platforms`.
  std::string target() const { return "linux-" + arch_; }

  // Nothing when no newer release exists; throws std::runtime_error with the
  // failure's text.
  std::optional<Update> check() const;

  // Fetches the package, verifies it and unpacks it in place of `folder`.
  // Throws std::runtime_error; on any failure `folder` is left as it was.
  void download_and_install(const Update& update, const std::filesystem::path& folder,
                            const ProgressHandler& on_event) const;

  // The package's bytes, with progress; throws std::runtime_error.
  std::vector<std::uint8_t> download(const Update& update, const ProgressHandler& on_event) const;

  // Throws std::runtime_error unless `signature` (Base64 of a minisign
  // signature text) is a signature of `package` by the configured key.
  void verify(const std::vector<std::uint8_t>& package, const std::string& signature) const;

 private:
  Settings settings_;
  std::string current_text_;
  Version current_;
  std::string arch_;
  std::string user_agent_;
};

// The answer of "plugin:updater|check" for an update held under `rid`.
nlohmann::ordered_json offer_json(const Update& update, std::uint32_t rid);

}  // namespace framework::updater
