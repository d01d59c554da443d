#include "framework/updater/archive_library.h"

#include <optional>

#include "framework/log.h"
#include "utils/shared_library.h"

namespace framework::updater::archive_library {
namespace {

std::optional<Api> open_all() {
  Api api;
  zembro_lib::utils::LibraryTable table;
  table.open("libarchive.so.13");  // the soname of every libarchive 3
#define QUORVEL_ARCHIVE_FIND(name) table.find(#name, api.name);
  QUORVEL_ARCHIVE_FUNCTIONS(QUORVEL_ARCHIVE_FIND)
#undef QUORVEL_ARCHIVE_FIND
  if (const auto opened = table.result(); !opened) {
    log::get("framework::updater")->error("libarchive cannot be used: {}", opened.error());
    return std::nullopt;
  }
  return api;
}

}  // namespace

const Api* api() {
  static const std::optional<Api> opened = open_all();
  return opened ? &*opened : nullptr;
}

}  // namespace framework::updater::archive_library
