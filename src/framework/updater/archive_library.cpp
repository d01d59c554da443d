/*
 * Loads libarchive's functions lazily. api() fills the Api table once, on its first call, and
 * later calls answer that same table, or null if loading failed.
 */
#include "framework/updater/archive_library.h"

#include <optional>

#include "framework/log.h"

namespace framework::updater::archive_library {

const Api* api() {
  namespace utils = zembro_lib::utils;
  // A function-local static, so the library is opened, and any failure logged, only once, even
  // when several threads call at once.
  static const std::optional<Api> opened = utils::open_table<Api>(
      [](utils::LibraryTable& table, Api& api) {
        table.open("libarchive.so.13");  // the soname of every libarchive 3
        QUORVEL_LIBRARY_FIND(QUORVEL_ARCHIVE_FUNCTIONS)
      },
      [](const std::string& why) { log::get("framework::updater")->error("libarchive cannot be used: {}", why); });
  return opened ? &*opened : nullptr;
}

}  // namespace framework::updater::archive_library
