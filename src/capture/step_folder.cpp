#include "capture/step_folder.h"

#include <cctype>
#include <stdexcept>

#include "framework/log.h"
#include "utils/text.h"

namespace zembro_lib::capture {
namespace {

bool is_step_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return false;
  if (digits.size() > 1 && digits.front() == '0') return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  return digits.size() < 10 || digits <= "4294967295";
}

bool is_whole_step_file(std::string_view name) {
  for (const std::string_view extension : {".webp", ".mp4"})
    if (name.ends_with(extension)) return is_step_number(name.substr(0, name.size() - extension.size()));
  return false;
}

}  // namespace

bool is_step_file_name(std::string_view name) {
  if (is_whole_step_file(name)) return true;
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  // The encoder's journal beside its part file, which mends a video a kill cut off.
  if (name.ends_with(".journal")) name.remove_suffix(std::string_view(".journal").size());
  const auto part = name.find(".part");
  if (part == std::string_view::npos || !is_whole_step_file(name.substr(0, part))) return false;
  const auto writer = name.substr(part + 5);
  if (writer.empty()) return true;
  if (writer.size() != 7 || writer.front() != '-') return false;
  for (const char c : writer.substr(1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

std::filesystem::path get_folder_path(const framework::App& app) {
  // Logged as the screenshot path's, which asks first at every start.
  static const auto log = framework::log::get("zembro_lib::services::screenshot");
  const auto cache = app.path().app_cache();
  if (!cache) throw std::runtime_error("Create Cache Dir Failed");
  if (log->should_log(spdlog::level::info)) log->info("Cache dir >>> {}", utils::text::debug_quoted(cache->string()));
  const auto folder = *cache / kStepFolderName;
  // 0700: the steps show the user's screen. What is not our own folder is
  // never emptied or written into: a link would take the clean-up elsewhere.
  const auto made = utils::own_folder::ensure(folder);
  if (made.moved_aside)
    log->info("The step folder's place held something that was not the user's own folder; it was moved to {}",
              utils::text::debug_quoted(made.moved_aside->string()));
  if (made.error) throw std::runtime_error("Create Cache Dir Failed");
  return folder;
}

utils::own_folder::Removed empty_step_folder(const std::filesystem::path& folder) {
  return utils::own_folder::remove_known(folder, is_step_file_name);
}

}  // namespace zembro_lib::capture
