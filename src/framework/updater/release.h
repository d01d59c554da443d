#pragma once
// The release description an update endpoint answers, and the endpoint
// address with its placeholders filled.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/updater/semver.h"

namespace framework::updater {

// Where the package of one platform lies and its minisign signature
// (Base64 of the signature file's text).
struct PackageRef {
  std::string url;
  std::string signature;
};

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as written
  std::map<std::string, PackageRef> platforms;  // empty when the top-level fields are used
  std::optional<PackageRef> top_level;
  nlohmann::ordered_json raw;

  // The package for `target` ("linux-x86_64"); throws std::runtime_error
  // naming the key when the description has none for it.
  const PackageRef& package_for(const std::string& target) const;
};

// Throws std::invalid_argument saying what is wrong with the description.
Release parse_release(const nlohmann::ordered_json& description);

bool is_rfc3339(const std::string& text);

// `endpoint` with {{current_version}}, {{target}} and {{arch}} replaced,
// in plain and in percent-encoded form, by the version, the system name
// ("linux") and the processor name.
std::string fill_placeholders(std::string endpoint, const std::string& version, const std::string& target,
                              const std::string& arch);

}  // namespace framework::updater
