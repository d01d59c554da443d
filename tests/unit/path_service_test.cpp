// The path service: folders by name, and the text operations with the
// results Node's path.posix gives.

#include <gtest/gtest.h>

#include "framework/services/path.h"
#include "support/temp_home.h"

namespace {
namespace path = framework::services::path;

TEST(PathService, TextOperationsFollowNodePosix) {
  struct Case {
    std::string got;
    const char* expected;
  };
  // Each row calls the operation while the array is built. Worked: in "a/b/../../../c" the first
  // two .. cancel b and a, and the third has nothing to cancel in a relative path, so it stays:
  // "../c". In "/a/../.." the root can't be climbed, so "/" remains. normalize keeps a trailing
  // slash.
  const Case cases[] = {
      {path::normalize(""), "."},
      {path::normalize("."), "."},
      {path::normalize("./"), "./"},
      {path::normalize("a/../.."), ".."},
      {path::normalize("/a/../.."), "/"},
      {path::normalize("/a//b/./c/"), "/a/b/c/"},
      {path::normalize("a/b/../../../c"), "../c"},
      {path::join({"/a", "b/", "../c", "d.txt"}), "/a/c/d.txt"},
      {path::join({"", ""}), "."},
      {path::join({"a", "", "b"}), "a/b"},
      {path::join({"zarn", "1.webp"}), "zarn/1.webp"},
      {path::dirname("/a/b/c.txt"), "/a/b"},
      {path::dirname("/a/b/"), "/a"},
      {path::dirname("/a"), "/"},
      {path::dirname("/"), "/"},
      {path::dirname("a"), "."},
      {path::dirname(""), "."},
      {path::basename("/a/b/c.txt"), "c.txt"},
      {path::basename("/a/b/c.txt", ".txt"), "c"},
      {path::basename("/a/b/"), "b"},
      {path::basename(".txt", ".txt"), ".txt"},
      {path::extname("/a/b.c.webp"), ".webp"},
      {path::extname("a."), "."},
      {path::extname(".bashrc"), ""},
      {path::extname("a"), ""},
      {path::extname(".."), ""},
      {path::resolve({"/a", "b", "/c", "d/"}), "/c/d"},
      {path::resolve({"/a/b", "../c"}), "/a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_TRUE(path::is_absolute("/a"));
  EXPECT_FALSE(path::is_absolute("a/b"));
  EXPECT_FALSE(path::is_absolute(""));
  // With no absolute part, resolve is anchored at the working folder, so the expected string is
  // built at run time.
  EXPECT_EQ(path::resolve({"x"}), std::filesystem::current_path().string() + "/x");
}

TEST(PathService, FoldersByName) {
  test_support::TempHome home;
  const framework::PathResolver paths("quorvel");
  const auto& root = home.root();
  // As these expectations show, each XDG variable points at a folder of its own name under root();
  // only the app folders add the app name.
  EXPECT_EQ(path::resolve_directory(paths, "appCache"), root / "XDG_CACHE_HOME" / "quorvel");
  EXPECT_EQ(path::resolve_directory(paths, "appCache", "zarn"), root / "XDG_CACHE_HOME" / "quorvel" / "zarn");
  EXPECT_EQ(path::resolve_directory(paths, "appConfig"), root / "XDG_CONFIG_HOME" / "quorvel");
  EXPECT_EQ(path::resolve_directory(paths, "appData"), root / "XDG_DATA_HOME" / "quorvel");
  EXPECT_EQ(path::resolve_directory(paths, "appLocalData"), root / "XDG_DATA_HOME" / "quorvel");
  EXPECT_EQ(path::resolve_directory(paths, "appLog"), root / "XDG_STATE_HOME" / "quorvel");
  EXPECT_EQ(path::resolve_directory(paths, "cache"), root / "XDG_CACHE_HOME");
  EXPECT_EQ(path::resolve_directory(paths, "runtime"), root / "XDG_RUNTIME_DIR");
  // Subfolders that leave the named folder are refused, and names are matched with case, so
  // "Cache" is unknown.
  EXPECT_THROW(path::resolve_directory(paths, "appCache", "../elsewhere"), std::invalid_argument);
  EXPECT_THROW(path::resolve_directory(paths, "appCache", "/etc"), std::invalid_argument);
  EXPECT_THROW(path::resolve_directory(paths, "Cache"), std::invalid_argument);

  // Without both XDG_CONFIG_HOME and HOME no config folder can be formed: a runtime_error, not an
  // argument error. HOME is restored only if it was non-empty.
  unsetenv("XDG_CONFIG_HOME");
  const std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("HOME");
  EXPECT_THROW(path::resolve_directory(paths, "appConfig"), std::runtime_error);
  if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
