#include "capture/step_folder.h"

#include <stdexcept>
#include <system_error>

#include "framework/log.h"
#include "utils/private_files.h"
#include "utils/text.h"

namespace zembro_lib::capture {

std::filesystem::path get_folder_path(const framework::App& app) {
  // Logged as the screenshot path's, which asks first at every start.
  static const auto log = framework::log::get("zembro_lib::services::screenshot");
  const auto cache = app.path().app_cache();
  if (!cache) throw std::runtime_error("Create Cache Dir Failed");
  if (log->should_log(spdlog::level::info)) log->info("Cache dir >>> {}", utils::text::debug_quoted(cache->string()));
  const auto folder = *cache / kStepFolderName;
  std::error_code ec;
  // Anything already there, even a plain file, is left as it is.
  if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::not_found) return folder;
  // 0700: the steps show the user's screen.
  ec = utils::private_files::create_directories(folder);
  if (ec) throw std::runtime_error("Create Cache Dir Failed");
  return folder;
}

}  // namespace zembro_lib::capture
