/*
 * Decides whether a page call may run. Commands without the "plugin:" prefix always pass. Plugin
 * commands are refused when a deny entry matches, allowed when a grant entry matches, and
 * otherwise refused.
 */
#include "framework/bridge/acl.h"

#include <fnmatch.h>

namespace framework::acl {
namespace {

bool matches(const GrantEntry& entry, const std::string& label, bool local_origin) {
  // An entry applies only when its local flag equals the call's origin.
  if (entry.local != local_origin) return false;
  for (const auto& pattern : entry.windows)
    if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
  for (const auto& pattern : entry.webviews)
    if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
  return false;
}

bool any_match(const std::map<std::string, std::vector<GrantEntry>>& map, const std::string& key,
               const std::string& label, bool local_origin) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  for (const auto& entry : it->second)
    if (matches(entry, label, local_origin)) return true;
  return false;
}

}  // namespace

std::string refusal(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

std::optional<std::string> check_command(const Authority& authority, const std::string& key,
                                         const std::string& window_label, bool local_origin) {
  if (!key.starts_with("plugin:")) return std::nullopt;
  if (any_match(authority.denied, key, window_label, local_origin)) return refusal(key);
  if (any_match(authority.grants, key, window_label, local_origin)) return std::nullopt;
  return refusal(key);
}

}  // namespace framework::acl
