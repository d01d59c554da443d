#pragma once
// Puts an update package (a gzip-compressed tar archive holding one top
// folder: the application folder) in place of the application folder.

#include <cstdint>
#include <filesystem>
#include <span>

namespace framework::updater {

// The folder that holds the running executable.
std::filesystem::path application_folder();

// Unpacks into a new sibling of `folder`, then swaps it in and removes the
// old contents; `folder`'s modification time ends as now. Absolute paths,
// ".." parts, links leading outside the folder and special files are
// refused. On any failure `folder` is left as it was and std::runtime_error
// says why.
void install_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

}  // namespace framework::updater
