// The file scope: paths are resolved before they are matched, so neither
// traversal, encoded names, links nor look-alike folders lead out.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/services/fs_scope.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;

class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = home.root() / "XDG_CACHE_HOME" / "quorvel";
    config = home.root() / "XDG_CONFIG_HOME" / "quorvel";
    fs::create_directories(cache / "zarn");
    fs::create_directories(cache / "%2e%2e");
    fs::create_directories(config);
    fs::create_directories(cache.string() + "-other");
    std::ofstream(cache / "zarn" / "1.webp") << "step";
    std::ofstream(cache.string() + "-other/secret") << "secret";
    std::ofstream(home.root() / "outside.txt") << "outside";
    fs::create_directory_symlink(home.root(), cache / "link");          // inside, pointing out
    fs::create_directory_symlink(cache / "zarn", cache / "zarn-link");  // inside, pointing in
  }

  std::string expand(std::string text) const {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{cache}", cache.string()},
                                      {"{config}", config.string()},
                                      {"{root}", home.root().string()}}) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
        text.replace(at, name.size(), value);
    }
    return text;
  }

  framework::FileScope scope() const {
    const auto authority = zembro_lib::context::authority();
    return framework::FileScope(framework::PathResolver("quorvel"), authority.fs_allow, authority.fs_deny);
  }

  test_support::TempHome home;
  fs::path cache, config;
};

TEST_F(FileScopeTest, ResolvesBeforeMatching) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"{cache}/zarn/1.webp", true},
      {"{cache}", true},  // the scope folder itself
      {"{cache}/", true},
      {"{config}/.settings-1.dat", true},  // not there yet
      {"{cache}/zarn/new/deeper/file.mp4", true},
      {"{cache}/zarn/../../quorvel/zarn/1.webp", true},  // out and back in
      {"{cache}/../quorvel-other/secret", false},
      {"{cache}/zarn/../../../outside.txt", false},
      {"{cache}/zarn/missing/../../../outside.txt", false},
      {"{cache}-other/secret", false},  // a sibling whose name starts the same
      {"{cache}/%2e%2e/%2e%2e/outside.txt", true},  // "%2e%2e" is a plain name here
      {"{cache}/%2e%2e", true},
      {"file://{cache}/zarn/1.webp", true},
      {"file://localhost{cache}/zarn/1.webp", true},
      {"file://{cache}/%2e%2e/quorvel-other/secret", false},  // decoded in a URL
      {"file://{cache}/%2E%2E/%2E%2E/outside.txt", false},
      {"file://{cache}/zarn/%31.webp", true},
      {"file://{cache}/%zz", false},  // malformed escape
      {"file://elsewhere.example{cache}/zarn/1.webp", false},
      {"{cache}/link", false},  // a link inside pointing outside
      {"{cache}/link/outside.txt", false},
      {"{cache}/missing/../link/outside.txt", false},  // a link behind a missing name
      {"{cache}/zarn-link/1.webp", true},
      {"{root}/outside.txt", false},
      {"{root}", false},
      {"/", false},
      {"/etc/passwd", false},
      {"zarn/1.webp", false},  // relative, with no base folder
      {"", false},
  };
  const auto s = scope();
  for (const auto& c : cases) {
    const std::string path = expand(c.path);
    EXPECT_EQ(s.allows(path), c.allowed) << c.path;
    if (!c.allowed) {
      try {
        s.check(path);
        ADD_FAILURE() << c.path << " passed";
      } catch (const framework::ForbiddenPath& e) {
        EXPECT_EQ(std::string(e.what()), "forbidden path: " + path);
      }
    }
  }
}

TEST_F(FileScopeTest, CheckAnswersTheResolvedPath) {
  const auto s = scope();
  EXPECT_EQ(s.check(expand("{cache}/zarn-link/./1.webp")), cache / "zarn" / "1.webp");
  EXPECT_EQ(s.check("zarn/1.webp", cache), cache / "zarn" / "1.webp");
  EXPECT_FALSE(s.allows("../quorvel-other/secret", cache));
  // A NUL byte would cut the path short at the system call.
  EXPECT_FALSE(s.allows(expand("{cache}/zarn/1.webp") + std::string(1, '\0') + "/../../../../outside.txt"));
}

TEST_F(FileScopeTest, ScopeFolderBehindALinkIsResolvedTheSameWay) {
  const fs::path linked = home.root() / "cache-link";
  fs::create_directory_symlink(home.root() / "XDG_CACHE_HOME", linked);
  setenv("XDG_CACHE_HOME", linked.c_str(), 1);
  const auto s = scope();
  EXPECT_TRUE(s.allows((linked / "quorvel" / "zarn" / "1.webp").string()));
  EXPECT_TRUE(s.allows((cache / "zarn" / "1.webp").string()));
  EXPECT_FALSE(s.allows((linked / "quorvel-other" / "secret").string()));
}

TEST_F(FileScopeTest, PatternsBelowTheFolderAndDenyEntries) {
  const framework::FileScope s(framework::PathResolver("quorvel"), {"$APPCACHE/zarn/*.webp", "$APPCONFIG/**"},
                               {"$APPCONFIG/secret/**"});
  EXPECT_TRUE(s.allows((cache / "zarn" / "1.webp").string()));
  EXPECT_FALSE(s.allows((cache / "zarn" / "1.mp4").string()));
  EXPECT_FALSE(s.allows((cache / "zarn" / "sub" / "1.webp").string()));  // "*" stays within one name
  EXPECT_FALSE(s.allows((cache / "zarn").string()));
  EXPECT_TRUE(s.allows((config / "a" / "b").string()));
  EXPECT_FALSE(s.allows((config / "secret" / "key").string()));
  EXPECT_FALSE(s.allows((config / "secret").string()));
}

}  // namespace
