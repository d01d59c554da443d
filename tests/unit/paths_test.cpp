/*
 * Checks how PathResolver picks its folders from the environment. Each app folder is the XDG
 * variable plus the app name when that variable is absolute, otherwise HOME plus the standard
 * default, otherwise nothing. kFolders pairs each variable with its home default and the getter it
 * feeds, and kEnvCases lists the combinations of HOME and variable; the first test crosses the two
 * tables. home() needs a non-empty HOME, and runtime_dir() takes only an absolute XDG_RUNTIME_DIR,
 * otherwise falling back to temp_dir().
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/paths.h"
#include "unit/scoped_env.h"

namespace {
namespace fs = std::filesystem;

struct Folder {
  const char* variable;
  const char* home_default;
  // A pointer to a member function converts to this std::function, so each row calls a different
  // getter on the same resolver.
  std::function<std::optional<fs::path>(const framework::PathResolver&)> get;
};

const Folder kFolders[] = {
    {"XDG_CONFIG_HOME", ".config", &framework::PathResolver::app_config},
    {"XDG_CACHE_HOME", ".cache", &framework::PathResolver::app_cache},
    {"XDG_DATA_HOME", ".local/share", &framework::PathResolver::app_data},
    {"XDG_STATE_HOME", ".local/state", &framework::PathResolver::app_log},
};

struct EnvCase {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> xdg;
  // "" for the home default, nullopt for no folder, else the expected base.
  std::optional<std::string> base;
};

// Worked: "relative variable" with HOME /home/u and XDG_CACHE_HOME "x/base" gives
// /home/u/.cache/quorvel. A relative value is ignored rather than joined, and with no HOME it
// leaves no folder at all.
const EnvCase kEnvCases[] = {
    {"absolute variable", "/home/u", "/x/base", "/x/base"},
    {"absolute variable without home", std::nullopt, "/x/base", "/x/base"},
    {"relative variable", "/home/u", "x/base", ""},
    {"empty variable", "/home/u", "", ""},
    {"unset variable", "/home/u", std::nullopt, ""},
    {"no home", std::nullopt, std::nullopt, std::nullopt},
    {"empty home", "", std::nullopt, std::nullopt},
    {"relative variable without home", std::nullopt, "x/base", std::nullopt},
};

TEST(PathResolver, FoldersFollowXdgVariablesThenHome) {
  const framework::PathResolver paths("quorvel");
  for (const auto& folder : kFolders) {
    for (const auto& c : kEnvCases) {
      SCOPED_TRACE(std::string(folder.variable) + ": " + c.name);
      // A fresh ScopedEnv for each case means each case starts from the environment as the test
      // found it.
      ScopedEnv env;
      env.set("HOME", c.home);
      env.set(folder.variable, c.xdg);
      const auto got = folder.get(paths);
      if (!c.base) {
        EXPECT_FALSE(got.has_value());
      } else if (c.base->empty()) {
        EXPECT_EQ(got, fs::path("/home/u") / folder.home_default / "quorvel");
      } else {
        EXPECT_EQ(got, fs::path(*c.base) / "quorvel");
      }
    }
  }
}

TEST(PathResolver, HomeNeedsANonEmptyVariable) {
  const framework::PathResolver paths("quorvel");
  ScopedEnv env;
  env.set("HOME", "/home/u");
  EXPECT_EQ(paths.home(), fs::path("/home/u"));
  env.set("HOME", "");
  EXPECT_FALSE(paths.home().has_value());
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(paths.home().has_value());
}

TEST(PathResolver, RuntimeFolderFallsBackToTheTemporaryFolder) {
  const framework::PathResolver paths("quorvel");
  ScopedEnv env;
  const auto temp = fs::path(testing::TempDir());
  env.set("TMPDIR", temp.string());
  const std::optional<std::string> values[] = {"/run/user/1000", "run/user", "", std::nullopt};
  for (const auto& value : values) {
    SCOPED_TRACE(value.value_or("(unset)"));
    env.set("XDG_RUNTIME_DIR", value);
    // Only a value starting with '/' is taken as it is; "run/user", empty and unset all give the
    // temporary folder.
    EXPECT_EQ(paths.runtime_dir(), value && value->starts_with('/') ? fs::path(*value) : paths.temp_dir());
  }
  EXPECT_EQ(fs::path(paths.temp_dir()).lexically_normal(), temp.lexically_normal());
  // A temporary-folder variable naming no folder falls back to /tmp.
  env.set("TMPDIR", "/nonexistent/folder");
  EXPECT_EQ(paths.temp_dir(), fs::path("/tmp"));
}

}  // namespace
