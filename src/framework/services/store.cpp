#include "framework/services/store.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "framework/log.h"
#include "framework/services/args.h"
#include "framework/services/fs_scope.h"
#include "framework/services/plugins.h"
#include "utils/private_files.h"

namespace framework::services::store {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Defaults that are not an object become {}; data starts as the defaults and the file is not read
// until reload.
Store::Store(fs::path file, ordered_json defaults, bool auto_save)
    : file_(std::move(file)),
      defaults_(defaults.is_object() ? std::move(defaults) : ordered_json::object()),
      auto_save_(auto_save),
      data_(defaults_) {}

// Reports removed keys first, then added or changed keys in next's order. For example, data {a:1,
// b:2} and next {b:3, c:4} give a gone, b=3 and c=4; a key with an equal value gives no change.
std::vector<Change> Store::replace(ordered_json next) {
  std::vector<Change> changes;
  for (const auto& [key, value] : data_.items())
    if (!next.contains(key)) changes.push_back({key, nullptr, false});
  for (const auto& [key, value] : next.items())
    if (!data_.contains(key) || data_[key] != value) changes.push_back({key, value, true});
  data_ = std::move(next);
  return changes;
}

std::vector<Change> Store::reload() {
  std::error_code ec;
  ordered_json next = defaults_;
  // A missing file, or one whose existence check fails, leaves next as the defaults alone.
  if (fs::exists(file_, ec)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("failed to read the store " + file_.string());
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an object and
    // so throws below.
    ordered_json parsed = ordered_json::parse(text.str(), nullptr, false);
    if (!parsed.is_object()) throw std::runtime_error("the store " + file_.string() + " is not a JSON object");
    // File values override defaults key by key; default keys absent from the file stay.
    for (auto& [key, value] : parsed.items()) next[key] = std::move(value);
  }
  // The lock covers only the swap, so a throw before this point leaves data_ unchanged.
  std::lock_guard lock(mutex_);
  return replace(std::move(next));
}

void Store::save() const {
  // Whole saves are serialized so that a later snapshot's rename cannot be overtaken by an earlier
  // one.
  std::lock_guard order(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Only the dump holds mutex_, so set and get proceed while the file is written.
    text = data_.dump(2);
  }
  std::error_code ec = zembro_lib::utils::private_files::create_directories(file_.parent_path());
  // Written beside and renamed over, so a crash never leaves half a file.
  const fs::path temporary = file_.string() + ".tmp-" + std::to_string(::getpid());
  zembro_lib::utils::private_files::create_empty(temporary);  // 0600: the mode the store keeps
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text << '\n';
    out.flush();
    // Flushed before the check so that write errors show in the stream state; the partial
    // temporary file is removed.
    if (!out) {
      fs::remove(temporary, ec);
      throw std::runtime_error("failed to save the store " + file_.string());
    }
  }
  // Rename errors come back through ec; the old file stays and the temporary file is removed.
  fs::rename(temporary, file_, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw std::runtime_error("failed to save the store " + file_.string() + ": " + ec.message());
  }
}

std::vector<Change> Store::set(const std::string& key, ordered_json value) {
  std::lock_guard lock(mutex_);
  // Setting an equal value reports nothing, so the caller neither announces nor saves.
  if (data_.contains(key) && data_[key] == value) return {};
  data_[key] = value;
  return {{key, std::move(value), true}};
}

std::optional<ordered_json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (!data_.contains(key)) return std::nullopt;
  return data_[key];
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

std::vector<Change> Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Erasing a missing key removes nothing and reports no change.
  if (data_.erase(key) == 0) return {};
  return {{key, nullptr, false}};
}

std::vector<Change> Store::clear() {
  std::lock_guard lock(mutex_);
  return replace(ordered_json::object());
}

std::vector<Change> Store::reset() {
  std::lock_guard lock(mutex_);
  // Every current key absent from the defaults is reported gone, and every default that differs is
  // reported set.
  return replace(defaults_);
}

ordered_json Store::keys() const {
  std::lock_guard lock(mutex_);
  ordered_json out = ordered_json::array();
  // ordered_json keeps insertion order, so keys, values and entries all list in the same order.
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

ordered_json Store::values() const {
  std::lock_guard lock(mutex_);
  ordered_json out = ordered_json::array();
  for (const auto& [key, value] : data_.items()) out.push_back(value);
  return out;
}

ordered_json Store::entries() const {
  std::lock_guard lock(mutex_);
  ordered_json out = ordered_json::array();
  for (const auto& [key, value] : data_.items()) out.push_back({key, value});
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

}  // namespace framework::services::store

namespace framework::plugins {
namespace {
using services::store::Change;
using services::store::Store;
using nlohmann::ordered_json;

// The stores loaded so far, by file, and the path each rid was loaded as.
struct Loaded {
  std::mutex mutex;
  struct Entry {
    // A weak_ptr, so the registry never keeps a closed store alive.
    Resources::Id rid;
    std::weak_ptr<Store> store;
  };
  std::map<std::filesystem::path, Entry> by_file;
  std::map<Resources::Id, std::string> path_of;
  // Files whose read failure has been logged, so each is logged once.
  std::set<std::filesystem::path> unreadable;  // told in the log already

  // Called with mutex held. The rid counts only while resources still hold this same Store under
  // it; a closed rid makes get throw, and a mismatch or throw drops the entry.
  std::optional<Resources::Id> find(const App& app, const std::filesystem::path& file) {
    auto it = by_file.find(file);
    if (it == by_file.end()) return std::nullopt;
    try {
      if (app.resources().get<Store>(it->second.rid) == it->second.store.lock()) return it->second.rid;
    } catch (const std::invalid_argument&) {
    }
    by_file.erase(it);  // closed meanwhile
    return std::nullopt;
  }
};

std::filesystem::path store_file(const App& app, const std::string& given) {
  const auto folder = app.path().app_config();
  if (!folder) throw std::runtime_error("the configuration folder cannot be found");
  return FileScope(app.path(), {"$APPCONFIG/**"}).check(given, *folder);
}

// One event per change; an empty list emits nothing.
void announce(const App& app, const std::string& path, Resources::Id rid, const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    ordered_json payload;
    payload["path"] = path;
    payload["resourceId"] = rid;
    payload["key"] = change.key;
    payload["value"] = change.value;
    payload["exists"] = change.exists;
    app.emit("store://change", payload);
  }
}

}  // namespace

Plugin store() {
  auto loaded = std::make_shared<Loaded>();
  Plugin p;
  p.name = "store";
  // Store calls run in the order the pages make them, on the main thread:
  // a set followed by a get must see the set.
  p.command = [loaded](App& app, Invocation& call) {
    const auto& a = call.args;
    const auto& c = call.command;
    if (c == "load") {
      const std::string given = services::string_arg(a, "path");
      const auto& options = services::object_arg(a, "options");
      const auto file = store_file(app, given);
      std::lock_guard lock(loaded->mutex);
      // With createNew the store is neither reused nor read: a fresh store of the defaults
      // replaces any registered entry for the file.
      if (!services::bool_arg(options, "createNew", false))
        if (auto rid = loaded->find(app, file)) {
          call.responder.resolve(*rid);
          return true;
        }
      // Only an explicit boolean false turns autoSave off; {"autoSave": 0} or no option keeps it
      // on.
      const bool auto_save =
          !(options.contains("autoSave") && options["autoSave"].is_boolean() && !options["autoSave"].get<bool>());
      auto store = std::make_shared<Store>(file, options.value("defaults", ordered_json::object()), auto_save);
      try {
        if (!services::bool_arg(options, "createNew", false)) store->reload();
      } catch (const std::runtime_error& e) {
        // Said once; the file is left as it is for the user to mend or remove.
        if (loaded->unreadable.insert(file).second)
          log::get("framework::services::store")
              ->info("settings not read, the file is kept as it is and nothing is saved to it: {}", e.what());
        // Rethrown, so load fails and no rid is added.
        throw;
      }
      const auto rid = app.resources().add(store);
      loaded->by_file[file] = {rid, store};
      loaded->path_of[rid] = given;
      call.responder.resolve(rid);
      return true;
    }
    if (c == "get_store") {
      const auto file = store_file(app, services::string_arg(a, "path"));
      std::lock_guard lock(loaded->mutex);
      auto rid = loaded->find(app, file);
      call.responder.resolve(rid ? ordered_json(*rid) : ordered_json());
      return true;
    }

    static const std::vector<std::string> known = {"set",   "get",   "has",  "delete", "clear", "reset", "keys",
                                                   "values", "entries", "length", "reload", "save"};
    // Commands not listed here belong to other plugins; a bad rid throws from rid_arg or
    // resources.
    if (std::find(known.begin(), known.end(), c) == known.end()) return false;
    const auto rid = services::rid_arg(a);
    const auto s = app.resources().get<Store>(rid);
    std::string path;
    {
      std::lock_guard lock(loaded->mutex);
      // A rid not loaded through this plugin gets an empty path string in its events.
      path = loaded->path_of[rid];
    }
    // Tells the pages of the changes and keeps the file in step; true when anything changed.
    auto publish = [&](const std::vector<Change>& changes) {
      announce(app, path, rid, changes);
      if (!changes.empty() && s->auto_save()) s->save();
      return !changes.empty();
    };
    auto changed = [&](const std::vector<Change>& changes) {
      publish(changes);
      call.responder.resolve(nullptr);
    };
    if (c == "set") {
      // Only a missing value fails; an explicit null is stored.
      if (!a.contains("value")) throw std::invalid_argument("invalid argument `value`: expected a JSON value");
      changed(s->set(services::string_arg(a, "key"), a["value"]));
    } else if (c == "get") {
      const auto value = s->get(services::string_arg(a, "key"));
      // The pair tells a stored null, [null, true], from a missing key, [null, false].
      call.responder.resolve(ordered_json::array({value.value_or(nullptr), value.has_value()}));
    } else if (c == "has") {
      call.responder.resolve(s->has(services::string_arg(a, "key")));
    } else if (c == "delete") {
      // Answers whether the key existed.
      call.responder.resolve(publish(s->remove(services::string_arg(a, "key"))));
    } else if (c == "clear") {
      changed(s->clear());
    } else if (c == "reset") {
      changed(s->reset());
    } else if (c == "reload") {
      // Changes from the file are announced but not saved back, since the file is their source.
      announce(app, path, rid, s->reload());
      call.responder.resolve(nullptr);
    } else if (c == "save") {
      s->save();
      call.responder.resolve(nullptr);
    } else if (c == "keys") {
      call.responder.resolve(s->keys());
    } else if (c == "values") {
      call.responder.resolve(s->values());
    } else if (c == "entries") {
      call.responder.resolve(s->entries());
    } else {
      call.responder.resolve(s->length());
    }
    return true;
  };
  return p;
}

}  // namespace framework::plugins
