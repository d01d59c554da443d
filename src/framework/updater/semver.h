#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-prerelease][+build]) for comparing
// the running program with a release. Build metadata is kept but plays no
// part in ordering.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;

  // Nothing for text that is not a semantic version; leading "v" characters
  // are skipped, as release descriptions often write "v1.2.3".
  static std::optional<Version> parse(std::string_view text);
  std::string to_string() const;

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

}  // namespace framework::updater
