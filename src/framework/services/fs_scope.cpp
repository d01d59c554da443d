/*
 * Resolves the paths pages send and matches them against allow and deny pattern lists.
 * resolve_page_path turns a plain path or a file URL into an absolute path, resolving the links of
 * the names that exist. matches_any resolves the fixed leading folder of each pattern in the same
 * way, compares whole names against the resolved path, and matches the remaining wildcard names
 * with fnmatch. check tests deny before allow and hands back the resolved path; allows gives the
 * same verdict as a boolean.
 */
#include "framework/services/fs_scope.h"

#include <fnmatch.h>

namespace framework {
namespace fs = std::filesystem;

namespace {

// Example: "/a%20b" decodes to "/a b". A '%' that is not followed by two hex digits yields
// nothing. Decoded bytes may be anything, NUL included, which the caller tests afterwards.
std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The names of a path, without the empty name a trailing "/" leaves.
std::vector<std::string> names(const fs::path& p) {
  // relative_path drops the root, so "/a/b/" gives {"a", "b"}.
  std::vector<std::string> out;
  for (const auto& part : p.relative_path())
    if (!part.empty()) out.push_back(part.string());
  return out;
}

bool has_wildcard(const std::string& name) { return name.find_first_of("*?[") != std::string::npos; }

// Pattern names against path names; "**" takes any number of names.
bool match_names(const std::vector<std::string>& pattern, std::size_t pi, const std::vector<std::string>& path,
                 std::size_t ni) {
  // Example: the pattern {"**", "*.txt"} against {"x", "y.txt"}. "**" tries skipping 0, 1 and 2
  // names, and skipping 1 leaves "y.txt" for "*.txt". An exhausted pattern matches only an
  // exhausted path, so an empty pattern matches the folder itself. With flags 0, "*" also matches
  // names that begin with a dot.
  if (pi == pattern.size()) return ni == path.size();
  if (pattern[pi] == "**") {
    for (std::size_t skip = ni; skip <= path.size(); ++skip)
      if (match_names(pattern, pi + 1, path, skip)) return true;
    return false;
  }
  if (ni == path.size()) return false;
  if (fnmatch(pattern[pi].c_str(), path[ni].c_str(), 0) != 0) return false;
  return match_names(pattern, pi + 1, path, ni + 1);
}

}  // namespace

std::optional<fs::path> resolve_page_path(const std::string& given, const std::optional<fs::path>& base) {
  if (given.empty() || given.find('\0') != std::string::npos) return std::nullopt;
  std::string text = given;
  // Only an empty host or "localhost" is accepted. The query and fragment are cut off before
  // decoding, so an encoded "%3F" stays part of the name.
  if (given.starts_with("file://")) {
    std::string_view rest = std::string_view(given).substr(7);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto decoded = percent_decode(rest);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    text = std::move(*decoded);
  }
  fs::path p(text);
  if (p.is_relative()) {
    // A relative path needs an absolute base, and a relative base is refused like a missing one.
    if (!base || base->is_relative()) return std::nullopt;
    p = *base / p;
  }
  // weakly_canonical stops resolving links at the first missing name and
  // folds the rest lexically, so "missing/../link/x" keeps "link" unresolved;
  // a second pass resolves what the first left behind.
  for (int pass = 0; pass < 8; ++pass) {
    std::error_code ec;
    fs::path next = fs::weakly_canonical(p, ec).lexically_normal();
    // A resolution error, such as a link loop or a folder that cannot be read, makes the path
    // unresolvable.
    if (ec) return std::nullopt;
    // Stops once a pass changes nothing. If eight passes never settle, the path is refused.
    if (next == p) return next;
    p = std::move(next);
  }
  return std::nullopt;
}

FileScope::FileScope(PathResolver paths, std::vector<std::string> allow, std::vector<std::string> deny)
    : paths_(std::move(paths)), allow_(std::move(allow)), deny_(std::move(deny)) {}

// Patterns that start with neither "$" nor "/", and variables with no folder listed here, leave
// folder empty and are skipped.
bool FileScope::matches_any(const std::vector<std::string>& patterns, const fs::path& resolved) const {
  const auto path_names = names(resolved);
  for (const auto& pattern : patterns) {
    // The folder part of the pattern is resolved like the path, then matched
    // name by name, never as a text prefix ("quorvel" is not "quorvel-other").
    std::optional<fs::path> folder;
    std::string rest;
    if (pattern.starts_with("$")) {
      const auto slash = pattern.find('/');
      const std::string variable = pattern.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      rest = slash == std::string::npos ? "" : pattern.substr(slash + 1);
      if (variable == "APPCONFIG") folder = paths_.app_config();
      else if (variable == "APPCACHE") folder = paths_.app_cache();
      else if (variable == "APPDATA") folder = paths_.app_data();
      else if (variable == "APPLOG") folder = paths_.app_log();
      else if (variable == "HOME") folder = paths_.home();
      else if (variable == "TEMP") folder = paths_.temp_dir();
    } else if (pattern.starts_with("/")) {
      folder = fs::path("/");
      rest = pattern.substr(1);
    }
    if (!folder) continue;
    std::vector<std::string> pattern_names;
    for (const auto& part : fs::path(rest))
      if (!part.empty()) pattern_names.push_back(part.string());
    // Leading plain names belong to the folder, so links in them resolve too.
    std::size_t plain = 0;
    while (plain < pattern_names.size() && !has_wildcard(pattern_names[plain])) *folder /= pattern_names[plain++];
    pattern_names.erase(pattern_names.begin(), pattern_names.begin() + static_cast<std::ptrdiff_t>(plain));

    auto resolved_folder = resolve_page_path(folder->string());
    if (!resolved_folder) continue;
    const auto folder_names = names(*resolved_folder);
    // The folder's names must equal the leading names of the path one by one. A path shorter than
    // the folder can never match.
    if (folder_names.size() > path_names.size() ||
        !std::equal(folder_names.begin(), folder_names.end(), path_names.begin()))
      continue;
    const std::vector<std::string> below(path_names.begin() + static_cast<std::ptrdiff_t>(folder_names.size()),
                                         path_names.end());
    // A pattern that is only the folder, or that ends in "**", also matches the folder itself,
    // since it leaves zero names to match.
    if (match_names(pattern_names, 0, below, 0)) return true;
  }
  return false;
}

fs::path FileScope::check(const std::string& given, const std::optional<fs::path>& base) const {
  auto resolved = resolve_page_path(given, base);
  // Deny is tested first, so a path found in both lists is refused. A path that cannot be resolved
  // is refused in the same way.
  if (!resolved || matches_any(deny_, *resolved) || !matches_any(allow_, *resolved)) throw ForbiddenPath(given);
  return *resolved;
}

bool FileScope::allows(const std::string& given, const std::optional<fs::path>& base) const {
  try {
    // The resolved path is discarded. Only whether check threw ForbiddenPath matters.
    check(given, base);
    return true;
  } catch (const ForbiddenPath&) {
    return false;
  }
}

}  // namespace framework
