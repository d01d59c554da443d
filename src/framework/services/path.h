#pragma once
// The path service of the pages: the application folders by name and path
// text operations with the semantics of Node's path.posix (join, normalize,
// dirname, basename, extname, isAbsolute, resolve).
//
// Folder names of "resolve_directory" {directory, path?}:
//   appConfig, appCache, appData, appLocalData, appLog  the application's folders
//   config, cache, data, localData                      the user's XDG base folders
//   home, temp, runtime
// `path`, when given, is joined below the folder; it must be relative and
// free of "..".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/paths.h"

namespace framework::services::path {

// Throws std::invalid_argument for an unknown name, std::runtime_error when
// the folder cannot be found (no home folder).
std::filesystem::path resolve_directory(const PathResolver& paths, const std::string& name,
                                        const std::optional<std::string>& below = {});

std::string normalize(const std::string& p);
std::string join(const std::vector<std::string>& parts);
std::string dirname(const std::string& p);
std::string basename(const std::string& p, const std::optional<std::string>& ext = {});
std::string extname(const std::string& p);
bool is_absolute(const std::string& p);
// Right to left until a path is absolute, then from the working folder.
std::string resolve(const std::vector<std::string>& parts);

}  // namespace framework::services::path
