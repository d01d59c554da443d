/*
 * Wraps dlopen and dlsym and keeps only the first failure as text, so a whole table of functions
 * is checked through one result.
 */
#include "utils/shared_library.h"

#include <dlfcn.h>

namespace zembro_lib::utils {

void LibraryTable::open(const std::string& file) {
  library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Only the first failure is kept. After a failed open, find gives null without adding a message.
  if (!library_ && missing_.empty()) {
    const char* why = dlerror();
    missing_ = why ? why : file + ": cannot be opened";
  }
}

void* LibraryTable::find_address(const char* symbol) {
  if (!library_) return nullptr;
  void* address = dlsym(library_, symbol);
  if (!address && missing_.empty()) missing_ = std::string(symbol) + " not found";
  return address;
}

Result<void> LibraryTable::result() const {
  if (missing_.empty()) return {};
  return Error{missing_};
}

std::string soname(const std::string& name, int major) { return "lib" + name + ".so." + std::to_string(major); }

}  // namespace zembro_lib::utils
