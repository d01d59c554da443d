/*
 * Gives the recording commands the screenshot path's entry points, and places the step folder
 * named zarn under the application's cache folder.
 */
#include "services/screenshot.h"

#include <stdexcept>

namespace zembro_lib::services::screenshot {

// Seams: the screenshot path fills these in.
void start(const framework::App&, std::uint32_t, std::uint32_t) {}
void pause(bool) {}
void stop() {}
void enable_video_slide_mode() {}
void disable_video_slide_mode() {}

std::filesystem::path get_folder_path(const framework::App& app) {
  const auto cache = app.path().app_cache();
  // Having no cache folder is an error; there is no other place for the step folder.
  if (!cache) throw std::runtime_error("Create Cache Dir Failed");
  return *cache / "zarn";
}

}  // namespace zembro_lib::services::screenshot
