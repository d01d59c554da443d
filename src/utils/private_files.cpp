#include "utils/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zembro_lib::utils::private_files {

std::error_code create_directories(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  const auto parent = folder.parent_path();
  if (parent != folder)
    if (auto failed = private_files::create_directories(parent)) return failed;
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && !(errno == EEXIST && std::filesystem::is_directory(folder, ec)))
    return {errno, std::generic_category()};
  return {};
}

std::error_code create_empty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
  return {};
}

}  // namespace zembro_lib::utils::private_files
