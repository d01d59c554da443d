#pragma once
// Libraries opened the first time they are needed instead of at start. Linked
// in, a library and everything it needs are loaded and bound before `main`
// on every start; opened here, only when the program first calls it, into
// its own scope. They stay open for the life of the process.

#include <string>
#include <type_traits>

#include "utils/result.h"

namespace zembro_lib::utils {

// Fills a table of function pointers from shared libraries; the first library
// or function that is missing becomes the failure of `result`.
class LibraryTable {
 public:
  // Opens `file` ("libcurl.so.4"); the `find` calls after it read from it.
  void open(const std::string& file);

  template <typename Function>
  void find(const char* symbol, Function*& pointer) {
    static_assert(std::is_function_v<Function>);
    pointer = reinterpret_cast<Function*>(find_address(symbol));
  }

  Result<void> result() const;

 private:
  void* find_address(const char* symbol);

  void* library_ = nullptr;
  std::string missing_;
};

// "lib<name>.so.<major>".
std::string soname(const std::string& name, int major);

}  // namespace zembro_lib::utils
