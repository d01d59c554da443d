#pragma once
// The program's files are the user's alone: folders it makes are 0700 and
// files 0600 (the umask can only narrow them further).

#include <filesystem>
#include <system_error>
#include <vector>

namespace zembro_lib::utils::private_files {

inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kFolderMode = 0700;

// As std::filesystem::create_directories, each missing folder made 0700;
// folders already there keep their modes.
std::error_code create_directories(const std::filesystem::path& folder);

// Makes this process's file-creation mask keep everything it and its web
// processes make the user's alone (0700 folders, 0600 files), narrowing the
// mask it had but never widening it; answers that one.
unsigned keep_private();

// Closes to other users every folder and file below (and with) `root` that
// is the user's and open to them, without following links; answers those
// closed. A folder of ours made under a looser mask by an earlier run.
std::vector<std::filesystem::path> close_to_others(const std::filesystem::path& root);

// Makes `path` an empty 0600 file, or empties the one there (its mode kept).
std::error_code create_empty(const std::filesystem::path& path);

}  // namespace zembro_lib::utils::private_files
