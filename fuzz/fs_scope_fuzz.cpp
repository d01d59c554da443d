// Hostile paths for the file commands: resolution and the scope check on
// whatever a page sends, under a home folder of the fuzzer's own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/services/fs_scope.h"

namespace {

const framework::FileScope* scope = nullptr;
std::filesystem::path home;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quorvel-fuzz-XXXXXX";
  home = ::mkdtemp(pattern);
  for (const char* folder : {"config/quorvel-fuzz/a", "cache/quorvel-fuzz/zarn"})
    std::filesystem::create_directories(home / folder);
  std::filesystem::create_directory_symlink(home / "config", home / "cache/quorvel-fuzz/zarn/out");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  scope = new framework::FileScope(framework::PathResolver("quorvel-fuzz"), {"$APPCONFIG/**", "$APPCACHE/**"},
                                   {"$APPCACHE/zarn/secret*"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the base a relative path is taken from.
  const std::string given(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto base = data[0] & 1 ? std::optional(home / "cache/quorvel-fuzz") : std::nullopt;
  (void)framework::resolve_page_path(given, base);
  (void)scope->allows(given, base);
  return 0;
}
