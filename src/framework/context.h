#pragma once
// The record built into the executable that the program hands to the framework.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/assets/served_folder.h"
#include "framework/assets/table.h"
#include "framework/window/config.h"

namespace framework {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string executable_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top
};

// One grant entry of a command key: which windows may call it.
struct GrantEntry {
  bool local = true;  // pages served from the asset table
  std::vector<std::string> windows;  // glob patterns on the window label
  std::vector<std::string> webviews;
};

struct Authority {
  std::vector<std::string> manifest_keys;
  std::map<std::string, std::vector<GrantEntry>> grants;  // key "plugin:<service>|<command>"
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::vector<std::string> fs_allow;  // "$APPCONFIG/**", ...
  std::vector<std::string> fs_deny;
};

struct Config {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;  // created when the event loop starts
  nlohmann::ordered_json updater;  // service settings of the updater
};

struct ApplicationContext {
  Config config;
  const AssetTable* assets = nullptr;
  Icon default_window_icon;
  PackageInfo package;
  Authority authority;
  std::optional<ServedFolder> served_folder;  // streamed under the asset scheme
  // Sent with every page the asset scheme answers; empty: none.
  std::string content_security_policy;
};

}  // namespace framework
