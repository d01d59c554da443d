/*
 * Keeps credentials in a map behind one mutex, in place of the system store. Each of get, set and
 * remove first calls enter, which counts the call and fails it while `reachable` is false, without
 * reading or changing the map. A test can then check how often the store was asked and how its
 * caller copes with an absent service.
 */
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/credential_store.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

// Values in a map; `reachable` false makes every call fail as an absent
// Secret Service would.
class FakeCredentialStore final : public CredentialStore {
 public:
  std::atomic<bool> reachable{true};
  // Counted before the reachability check, so calls that failed are included.
  std::atomic<int> calls{0};

  utils::Result<std::optional<std::string>> get(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (auto entered = enter(); !entered) return utils::Error{entered.error()};
    auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional(it->second);
  }
  utils::Result<void> set(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex_);
    if (auto entered = enter(); !entered) return entered;
    values_[name] = value;
    return {};
  }
  utils::Result<void> remove(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (auto entered = enter(); !entered) return entered;
    values_.erase(name);
    return {};
  }
  // A copy taken under the lock, so a test can inspect it while other threads call in.
  std::map<std::string, std::string> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  utils::Result<void> enter() {
    ++calls;
    if (!reachable) return utils::Error{"The name org.freedesktop.secrets was not provided by any .service files"};
    return {};
  }
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace zembro_lib::platform::fake
