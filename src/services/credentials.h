#pragma once
// The pages' two sign-in tokens in the system's credential store. Only the
// names of `kNames` pass; values are never logged, and every value read or
// stored is kept out of crash reports.
//
// When the store cannot be reached (no Secret Service on the session bus,
// for example), the tokens are kept in this process's memory for the rest
// of the run, never written to disk; the switch is logged once.

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zembro_lib::services::credentials {

inline constexpr std::array<std::string_view, 2> kNames = {"access_token", "refresh_token"};

// Throws std::invalid_argument "unknown credential `<name>`" for a name
// outside `kNames`.
void check_name(const std::string& name);

// Calls are serialised: a read sees every write that returned before it.
class Keeper {
 public:
  std::optional<std::string> get(const std::string& name);
  void set(const std::string& name, const std::string& value);
  // Removes the token from memory and from the store, whatever the keeper
  // uses; a store that cannot be cleared is logged. Removing a missing one
  // is fine.
  void remove(const std::string& name);

  bool in_memory() const;

 private:
  // Runs the operation on the system's store; false when the keeper is, or
  // now goes, in memory.
  template <typename Operation>
  bool on_store(Operation operation);
  void fall_back(const std::string& reason);

  mutable std::mutex mutex_;
  bool in_memory_ = false;
  std::map<std::string, std::string> memory_;
};

// The process's keeper, behind the three credential commands.
Keeper& keeper();

// Earlier versions kept the tokens in the pages' web storage, which every
// window's page can write. The main window's pages hand over what they find
// there once: the first call ever stores the tokens given (null or empty:
// none), leaves `marker` behind and answers true; every later call, in this
// run or another, stores nothing and answers false. Throws
// std::runtime_error when the marker cannot be written.
bool take_from_web_storage(const std::filesystem::path& marker, const std::optional<std::string>& access_token,
                           const std::optional<std::string>& refresh_token);

}  // namespace zembro_lib::services::credentials
