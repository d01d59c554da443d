/*
 * Points the five XDG variables at fresh folders under one mkdtemp root and deletes the root when
 * done. log_file and log_text find the program's log under that private state folder.
 */
#pragma once
// A private set of XDG folders for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/file_text.h"

namespace test_support {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // Each folder is named after its variable, for example root/XDG_STATE_HOME, which is the
    // layout log_file depends on.
    for (const char* v : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = root_ / v;
      std::filesystem::create_directories(folder);
      // owner_all replaces every permission bit, so each folder ends up 0700.
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      setenv(v, folder.c_str(), 1);
    }
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path log_file() const { return root_ / "XDG_STATE_HOME" / "quorvel" / "quorvel.log"; }
  std::string log_text() const { return file_text(log_file()); }

 private:
  std::filesystem::path root_;
};

}  // namespace test_support
