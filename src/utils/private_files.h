#pragma once
// The program's files are the user's alone: folders it makes are 0700 and
// files 0600 (the umask can only narrow them further).

#include <filesystem>
#include <system_error>

namespace zembro_lib::utils::private_files {

inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kFolderMode = 0700;

// As std::filesystem::create_directories, each missing folder made 0700;
// folders already there keep their modes.
std::error_code create_directories(const std::filesystem::path& folder);

// Makes `path` an empty 0600 file, or empties the one there (its mode kept).
std::error_code create_empty(const std::filesystem::path& path);

}  // namespace zembro_lib::utils::private_files
