#pragma once
// Libraries opened the first time they are needed instead of at start. Linked
// in, a library and everything it needs are loaded and bound before `main`
// on every start; opened here, only when the program first calls it, into
// its own scope. They stay open for the life of the process.

#include <optional>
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

// A table of the functions named by a list macro `F(name) F(name) …`:
//   struct Api { QUORVEL_LIBRARY_FUNCTIONS(MY_LIST) };
// and, in the `fill` of `open_table`, QUORVEL_LIBRARY_FIND(MY_LIST).
#define QUORVEL_LIBRARY_POINTER_(name) decltype(&::name) name = nullptr;
#define QUORVEL_LIBRARY_FUNCTIONS(list) list(QUORVEL_LIBRARY_POINTER_)
#define QUORVEL_LIBRARY_FIND_(name) table.find(#name, api.name);
#define QUORVEL_LIBRARY_FIND(list) list(QUORVEL_LIBRARY_FIND_)

// The table `fill(table, api)` opens; nothing, after `on_failure` was told
// why, when a library or a function is missing.
template <typename Api, typename Fill, typename OnFailure>
std::optional<Api> open_table(Fill fill, OnFailure on_failure) {
  Api api;
  LibraryTable table;
  fill(table, api);
  if (const auto opened = table.result(); !opened) {
    on_failure(opened.error());
    return std::nullopt;
  }
  return api;
}

}  // namespace zembro_lib::utils
