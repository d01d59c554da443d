#pragma once
// Where both capture paths write the steps of a recording.

#include <filesystem>

#include "framework/app.h"

namespace zembro_lib::capture {

// The step folder's name below the application's cache folder.
inline constexpr const char* kStepFolderName = "zarn";

// The step folder `zarn` under the application's cache folder, created when
// missing; throws std::runtime_error("Create Cache Dir Failed").
std::filesystem::path get_folder_path(const framework::App& app);

}  // namespace zembro_lib::capture
