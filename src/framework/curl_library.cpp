#include "framework/curl_library.h"

#include <optional>

#include "framework/log.h"
#include "utils/shared_library.h"

namespace framework::curl {
namespace {

std::optional<Api> open_all() {
  Api api;
  zembro_lib::utils::LibraryTable table;
  table.open("libcurl.so.4");  // the soname of every libcurl 7 and 8
#define QUORVEL_CURL_FIND(name) table.find(#name, api.name);
  QUORVEL_CURL_FUNCTIONS(QUORVEL_CURL_FIND)
#undef QUORVEL_CURL_FIND
  if (const auto opened = table.result(); !opened) {
    log::get("framework::curl")->error("libcurl cannot be used: {}", opened.error());
    return std::nullopt;
  }
  api.curl_global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

}  // namespace

const Api* api() {
  static const std::optional<Api> opened = open_all();
  return opened ? &*opened : nullptr;
}

}  // namespace framework::curl
