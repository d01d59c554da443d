#pragma once
// The path scope of the file commands. A path the pages send is resolved
// first (made absolute, "." and ".." and symbolic links of what exists
// resolved), the scope folders the same way, and only then matched, so no
// traversal or link leads out of the scope.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/paths.h"

namespace framework {

// what(): "forbidden path: " followed by the path as the page gave it.
class ForbiddenPath : public std::runtime_error {
 public:
  explicit ForbiddenPath(const std::string& given) : std::runtime_error("forbidden path: " + given) {}
};

// Resolves a path a page sent: a plain path (taken literally, so "%2e%2e" is
// a name) or a "file://" URL (percent-decoded). A relative path is taken from
// `base`; without one it cannot be resolved. Nothing for what cannot be
// resolved (NUL bytes, a URL of another host, a malformed escape).
std::optional<std::filesystem::path> resolve_page_path(const std::string& given,
                                                       const std::optional<std::filesystem::path>& base = {});

class FileScope {
 public:
  // Entries are path patterns such as "$APPCONFIG/**": a leading variable
  // ($APPCONFIG, $APPCACHE, $APPDATA, $APPLOG, $HOME, $TEMP) stands for that
  // folder; "*", "?" and "[...]" match within one name, "**" any depth,
  // the folder itself included. A deny entry wins over an allow entry.
  FileScope(PathResolver paths, std::vector<std::string> allow, std::vector<std::string> deny = {});

  // The resolved path when it lies in the scope; throws ForbiddenPath otherwise.
  std::filesystem::path check(const std::string& given, const std::optional<std::filesystem::path>& base = {}) const;
  bool allows(const std::string& given, const std::optional<std::filesystem::path>& base = {}) const;

 private:
  bool matches_any(const std::vector<std::string>& patterns, const std::filesystem::path& resolved) const;
  PathResolver paths_;
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

}  // namespace framework
