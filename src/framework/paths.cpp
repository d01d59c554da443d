/*
 * Resolves the application's folders from environment variables on every call, with nothing
 * cached. app_config, app_cache, app_data and app_log all go through xdg, which prefers an
 * absolute XDG variable, falls back to a folder under HOME, and joins the identifier to either.
 * app_runtime has no home fallback, while runtime_dir and temp_dir always answer a path, ending at
 * /tmp.
 */
#include "framework/paths.h"

#include <cstdlib>

namespace framework {
namespace fs = std::filesystem;

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

std::optional<fs::path> PathResolver::home() const {
  const char* h = std::getenv("HOME");
  // An unset or empty HOME gives no home, so xdg's fallback also answers nothing.
  if (!h || !*h) return std::nullopt;
  return fs::path(h);
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> PathResolver::xdg(const char* variable, const char* home_default) const {
  const char* value = std::getenv(variable);
  // A relative value such as "cfg" is ignored as if unset; "/x" with identifier "app" gives
  // "/x/app".
  if (value && *value == '/') return fs::path(value) / identifier_;
  auto h = home();
  if (!h) return std::nullopt;
  // With HOME "/home/u", app_log gives "/home/u/.local/state/<identifier>".
  return *h / home_default / identifier_;
}

std::optional<fs::path> PathResolver::app_config() const { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> PathResolver::app_cache() const { return xdg("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> PathResolver::app_data() const { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> PathResolver::app_log() const { return xdg("XDG_STATE_HOME", ".local/state"); }

std::optional<fs::path> PathResolver::app_runtime() const {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value && *value == '/') return fs::path(value) / identifier_;
  return std::nullopt;
}

fs::path PathResolver::runtime_dir() const {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // Unlike app_runtime, no identifier is joined to the variable's value.
  if (value && *value == '/') return value;
  return temp_dir();
}

fs::path PathResolver::temp_dir() const {
  std::error_code ec;
  auto t = fs::temp_directory_path(ec);
  // When the standard lookup fails, the answer is /tmp rather than an empty path.
  return ec ? fs::path("/tmp") : t;
}

}  // namespace framework
