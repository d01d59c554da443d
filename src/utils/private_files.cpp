/*
 * Keeps what the program makes private: missing folders are made 0700 from the top down, the umask
 * is only ever narrowed, an existing tree is walked to strip group and other bits, and new files
 * are made 0600.
 */
#include "utils/private_files.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace zembro_lib::utils::private_files {

std::error_code create_directories(const std::filesystem::path& folder) {
  std::error_code ec;
  // An empty path or an existing folder ends the recursion; an error from is_directory counts as
  // absent, and mkdir then decides.
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  const auto parent = folder.parent_path();
  if (parent != folder)
    if (auto failed = private_files::create_directories(parent)) return failed;
  // EEXIST passes only when a folder now stands there, so another thread's mkdir is fine but a
  // plain file in the way fails.
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && !(errno == EEXIST && std::filesystem::is_directory(folder, ec)))
    return {errno, std::generic_category()};
  return {};
}

unsigned keep_private() {
  // umask can only be read by setting it, so 077 is set briefly and then replaced by previous|077:
  // 022 gives 077, while 0177 stays 0177.
  const mode_t previous = ::umask(077);
  ::umask(previous | 077);
  return previous;
}

namespace {

std::vector<std::filesystem::path>* closing = nullptr;  // nftw passes no context

int close_one(const char* path, const struct stat* info, int type, struct FTW*) {
  if ((type != FTW_F && type != FTW_D && type != FTW_DNR) || info->st_uid != ::geteuid()) return 0;
  if ((info->st_mode & 077) == 0 || !(S_ISDIR(info->st_mode) || S_ISREG(info->st_mode))) return 0;
  // Masking with 07700 keeps the owner and special bits: 0755 becomes 0700. Only paths whose mode
  // change succeeded are reported.
  if (::fchmodat(AT_FDCWD, path, info->st_mode & 07700, AT_SYMLINK_NOFOLLOW) == 0) closing->emplace_back(path);
  return 0;
}

}  // namespace

std::vector<std::filesystem::path> close_to_others(const std::filesystem::path& root) {
  static std::mutex one_walk;
  std::lock_guard lock(one_walk);
  std::vector<std::filesystem::path> closed;
  closing = &closed;
  // FTW_PHYS: a link is not followed (nor changed); FTW_MOUNT: our folders only.
  ::nftw(root.c_str(), close_one, 16, FTW_PHYS | FTW_MOUNT);
  closing = nullptr;
  return closed;
}

std::error_code create_empty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
  return {};
}

}  // namespace zembro_lib::utils::private_files
