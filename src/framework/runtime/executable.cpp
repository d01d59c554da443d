/*
 * Reads /proc/self/exe once into a function-local static, or an empty path when the link cannot be
 * read, and returns that same path on every later call.
 */
#include "framework/runtime/executable.h"

namespace framework {

const std::filesystem::path& executable_path() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

}  // namespace framework
