#pragma once
// Where both capture paths write the steps of a recording.

#include <filesystem>
#include <string_view>

#include "framework/app.h"
#include "utils/own_folder.h"

namespace zembro_lib::capture {

// The step folder's name below the application's cache folder.
inline constexpr const char* kStepFolderName = "zarn";

// The step folder `zarn` under the application's cache folder, the user's
// own 0700 folder: made when missing, and whatever else stands there (a
// link, a plain file, another user's folder) is moved aside first and
// logged. Throws std::runtime_error("Create Cache Dir Failed").
std::filesystem::path get_folder_path(const framework::App& app);

// Whether `name` is a step file the capture paths write: a step number in
// decimal with ".webp" or ".mp4", or the part file of one being written
// (".<n>.<ext>.part", with a writer's "-XXXXXX" after it) and its journal
// (".<n>.mp4.part.journal").
bool is_step_file_name(std::string_view name);

// Removes the step files (and only those) from `folder`, never following a
// link (utils/own_folder.h).
utils::own_folder::Removed empty_step_folder(const std::filesystem::path& folder);

}  // namespace zembro_lib::capture
