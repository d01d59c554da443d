/*
 * Loads libcurl once per process on first use and hands out its function table, or nothing when it
 * cannot be loaded, with a throwing form for callers that require it.
 */
#include "framework/curl_library.h"

#include <optional>
#include <stdexcept>

#include "framework/log.h"

namespace framework::curl {

const Api* api() {
  namespace utils = zembro_lib::utils;
  // Initialised once, thread-safely; a failure is kept too, so it is logged once and never
  // retried.
  static const std::optional<Api> opened = [] {
    auto opened_now = utils::open_table<Api>(
        [](utils::LibraryTable& table, Api& api) {
          table.open("libcurl.so.4");  // the soname of every libcurl 7 and 8
          QUORVEL_LIBRARY_FIND(QUORVEL_CURL_FUNCTIONS)
        },
        [](const std::string& why) { log::get("framework::curl")->error("libcurl cannot be used: {}", why); });
    // Global setup runs only for a loaded library, before any caller can make a handle.
    if (opened_now) opened_now->curl_global_init(CURL_GLOBAL_DEFAULT);
    return opened_now;
  }();
  return opened ? &*opened : nullptr;
}

const Api& required_api() {
  const Api* lib = api();
  if (!lib) throw std::runtime_error("the HTTP client could not be created: libcurl cannot be used");
  return *lib;
}

}  // namespace framework::curl
