#pragma once
// The one place that knows the application's folders. On Linux they follow
// the XDG base directories, each joined with the application identifier.

#include <filesystem>
#include <optional>
#include <string>

namespace framework {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier);

  // Each answers nothing when neither its XDG variable nor the home folder is known.
  std::optional<std::filesystem::path> app_config() const;  // $XDG_CONFIG_HOME/<id>
  std::optional<std::filesystem::path> app_cache() const;   // $XDG_CACHE_HOME/<id>
  std::optional<std::filesystem::path> app_data() const;    // $XDG_DATA_HOME/<id>
  std::optional<std::filesystem::path> app_log() const;     // $XDG_STATE_HOME/<id>
  std::optional<std::filesystem::path> home() const;
  std::optional<std::filesystem::path> app_runtime() const;  // $XDG_RUNTIME_DIR/<identifier>, only when set
  std::filesystem::path runtime_dir() const;  // $XDG_RUNTIME_DIR, else the temporary folder
  std::filesystem::path temp_dir() const;

  const std::string& identifier() const { return identifier_; }

 private:
  std::optional<std::filesystem::path> xdg(const char* variable, const char* home_default) const;
  std::string identifier_;
};

}  // namespace framework
