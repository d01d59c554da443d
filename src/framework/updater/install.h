#pragma once
// Puts an update package (a gzip-compressed tar archive holding one top
// folder: the application folder) in place of the application folder.

#include <cstdint>
#include <filesystem>
#include <span>

#include "framework/updater/app_folder.h"

namespace framework::updater {

// Unpacks into a new sibling of `folder`, then swaps it in and removes the
// old contents; `folder`'s modification time ends as now. Absolute paths,
// ".." parts, links leading outside the folder and special files are
// refused. With `expected`, the unpacked folder must carry a manifest with
// the same identifier, version and platform before it is swapped in. On any
// failure `folder` is left as it was and std::runtime_error says why.
void install_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder,
                     const Manifest* expected = nullptr);

}  // namespace framework::updater
