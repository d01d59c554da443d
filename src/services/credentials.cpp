#include "services/credentials.h"

#include <algorithm>
#include <stdexcept>

#include "framework/crash/sentry.h"
#include "framework/log.h"
#include "platform/credential_store.h"
#include "utils/private_files.h"
#include "utils/process_lifetime.h"

namespace zembro_lib::services::credentials {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::credentials");
  return logger;
}

}  // namespace

void check_name(const std::string& name) {
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end())
    throw std::invalid_argument("unknown credential `" + name + "`");
}

template <typename Operation>
bool Keeper::on_store(Operation operation) {
  if (in_memory_) return false;
  const utils::Result<void> done = operation(platform::credential_store());
  if (!done) fall_back(done.error());
  return done.ok();
}

std::optional<std::string> Keeper::get(const std::string& name) {
  check_name(name);
  std::lock_guard lock(mutex_);
  std::optional<std::string> stored;
  const auto read = [&](platform::CredentialStore& store) -> utils::Result<void> {
    auto found = store.get(name);
    if (!found) return utils::Error{found.error()};
    stored = std::move(found).value();
    return {};
  };
  if (!on_store(read)) {
    auto it = memory_.find(name);
    stored = it == memory_.end() ? std::nullopt : std::optional(it->second);
  }
  if (stored) framework::sentry::client().keep_out_of_reports(*stored);
  return stored;
}

void Keeper::set(const std::string& name, const std::string& value) {
  check_name(name);
  // A token is never in a crash report, from before it is stored on.
  framework::sentry::client().keep_out_of_reports(value);
  std::lock_guard lock(mutex_);
  if (on_store([&](platform::CredentialStore& store) { return store.set(name, value); })) return;
  memory_[name] = value;
}

// A removal (sign-out) always goes to the store as well, also after a
// failure switched the keeper to memory: a token left there would sign the
// next start in.
void Keeper::remove(const std::string& name) {
  check_name(name);
  std::lock_guard lock(mutex_);
  memory_.erase(name);
  const auto removed = platform::credential_store().remove(name);
  if (removed) return;
  if (!in_memory_) fall_back(removed.error());
  log()->warn("the sign-in token `{}` could not be removed from the credential store ({}); it may still be there", name,
              removed.error());
}

bool Keeper::in_memory() const {
  std::lock_guard lock(mutex_);
  return in_memory_;
}

// Any failure of the store switches for the rest of the run: a token written
// to memory after a failed write must stay readable, so reads may not go
// back to the store.
void Keeper::fall_back(const std::string& reason) {
  in_memory_ = true;
  log()->warn("the credential store cannot be used ({}); the sign-in tokens are kept in memory until the program ends",
              reason);
}

Keeper& keeper() { return utils::process_lifetime<Keeper>(); }  // tasks reach it

bool take_from_web_storage(const std::filesystem::path& marker, const std::optional<std::string>& access_token,
                           const std::optional<std::string>& refresh_token) {
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  std::error_code ec;
  if (std::filesystem::exists(marker, ec) || ec) return false;
  if (access_token && !access_token->empty()) keeper().set("access_token", *access_token);
  if (refresh_token && !refresh_token->empty()) keeper().set("refresh_token", *refresh_token);
  const auto folder_made = utils::private_files::create_directories(marker.parent_path());
  if (folder_made || utils::private_files::create_empty(marker))
    throw std::runtime_error("the sign-in tokens' move out of web storage cannot be marked as done in " +
                             marker.parent_path().string());
  log()->info("the sign-in tokens were taken out of web storage");
  return true;
}

}  // namespace zembro_lib::services::credentials
