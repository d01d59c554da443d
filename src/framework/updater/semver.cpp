/*
 * Parses semantic-version text into a `Version`, prints it back and orders two versions. `parse`
 * first takes the build metadata after the first '+'. It then takes the prerelease identifiers
 * after the first '-' of the rest, and last requires exactly three numeric core parts. Ordering
 * compares the core numbers, then the prerelease identifiers one by one through
 * `compare_identifier`; build metadata is only stored and printed.
 */
#include "framework/updater/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace framework::updater {
namespace {

bool is_digits(std::string_view s) {
  // The empty string is not digits, so an empty part never passes as a number.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero (other than "0" itself).
std::optional<std::uint64_t> number(std::string_view s) {
  // "01" is refused; digits past the uint64 range make from_chars fail, so "18446744073709551616"
  // gives nothing.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "1..2" gives {"1", "", "2"} and the identifier checks catch the empty
// one; an empty input gives {""}.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // Without leading zeros, more digits means a larger number, and equal lengths compare
    // correctly as text, with no overflow: "10" > "9" by size.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  // "1" ranks below "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  // The build part is cut off first, so a '-' inside it stays there: "1.0.0+build-7" has no
  // prerelease.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!is_identifier(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric prerelease identifier with a leading zero, as in "1.0.0-01", makes the whole
      // text invalid.
      if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Prints no leading 'v', whatever `parse` skipped.
  for (std::size_t i = 0; i < prerelease.size(); ++i) s += (i ? "." : "-") + prerelease[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
  // A prerelease ranks below its release.
  if (prerelease.empty() || other.prerelease.empty()) {
    // 1.0.0-alpha < 1.0.0, and two versions that both lack a prerelease are equal here whatever
    // their build.
    if (prerelease.empty() == other.prerelease.empty()) return std::strong_ordering::equal;
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(prerelease.size(), other.prerelease.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  // When one list is a prefix of the other, the longer ranks higher: "alpha" < "alpha.1".
  return prerelease.size() <=> other.prerelease.size();
}

}  // namespace framework::updater
