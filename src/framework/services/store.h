#pragma once
// Key-value stores of the pages: each a JSON object in a file under the
// application's configuration folder, kept in memory.
//
// Commands ("plugin:store|..."), rid being a small integer handle:
//   load {path, options?: {defaults?: object, autoSave?: bool|number (default
//     true), createNew?: bool}} -> rid; the same file loaded again answers
//     the same rid. `path` is relative to $APPCONFIG and must stay in it.
//   get_store {path} -> rid, or null when not loaded
//   set {rid, key, value} -> null        get {rid, key} -> [value, exists]
//   has {rid, key} -> bool               delete {rid, key} -> bool (existed)
//   clear, reset (back to the defaults), reload (from the file), save {rid} -> null
//   keys, values, entries ([[key, value], ...]), length {rid}
// With autoSave every change is written to the file at once, through a
// temporary file renamed over it. Every change is announced to every window
// as the event "store://change" {path (as given to load), resourceId, key,
// value, exists}. A file that is not a JSON object fails load and reload and
// is left as it is.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge/resources.h"

namespace framework::services::store {

struct Change {
  std::string key;
  nlohmann::ordered_json value;  // null when the key is gone
  bool exists;
};

class Store : public Resource {
 public:
  Store(std::filesystem::path file, nlohmann::ordered_json defaults, bool auto_save);

  // Throws std::runtime_error for an unreadable file or one that is not a
  // JSON object; the store keeps its contents then. A missing file gives the
  // defaults.
  std::vector<Change> reload();
  // Throws std::runtime_error when the file cannot be written.
  void save() const;

  std::vector<Change> set(const std::string& key, nlohmann::ordered_json value);
  std::optional<nlohmann::ordered_json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  std::vector<Change> remove(const std::string& key);
  std::vector<Change> clear();
  std::vector<Change> reset();  // back to the defaults
  nlohmann::ordered_json keys() const;
  nlohmann::ordered_json values() const;
  nlohmann::ordered_json entries() const;
  std::size_t length() const;

  const std::filesystem::path& file() const { return file_; }
  bool auto_save() const { return auto_save_; }

 private:
  std::vector<Change> replace(nlohmann::ordered_json next);  // with the mutex held
  const std::filesystem::path file_;
  const nlohmann::ordered_json defaults_;
  const bool auto_save_;
  mutable std::mutex mutex_;
  mutable std::mutex save_mutex_;  // saves write their snapshots in order
  nlohmann::ordered_json data_;
};

}  // namespace framework::services::store
