#include "utils/own_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/private_files.h"

namespace zembro_lib::utils::own_folder {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool is_own_folder(const struct stat& info) { return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid(); }

// Renames what stands at `path` to the first free "<path>.aside-<n>".
std::error_code move_aside(const std::filesystem::path& path, std::filesystem::path& to) {
  for (unsigned n = 1; n < 1000; ++n) {
    to = path;
    to += ".aside-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::error_code open(const std::filesystem::path& folder, Fd& out) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  out = Fd(fd);
  return {};
}

Made ensure(const std::filesystem::path& folder) {
  Made made;
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if ((made.error = private_files::create_directories(folder.parent_path()))) return made;
  // Twice at most: a folder made by another thread between our look and our mkdir is fine.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) {
      if (is_own_folder(info)) {
        // Ours but open to others (made under a loose umask by an older copy): closed.
        if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) made.error = last_error();
        return made;
      }
      std::filesystem::path aside;
      const auto moved = move_aside(folder, aside);
      // Gone already: another thread moved it aside first.
      if (moved && moved != std::errc::no_such_file_or_directory) {
        made.error = moved;
        return made;
      }
      if (!moved) made.moved_aside = std::move(aside);
    } else if (errno != ENOENT) {
      made.error = last_error();
      return made;
    }
    if (::mkdir(folder.c_str(), private_files::kFolderMode) == 0) return made;
    if (errno != EEXIST) {
      made.error = last_error();
      return made;
    }
  }
  made.error = std::make_error_code(std::errc::file_exists);
  return made;
}

namespace {

// Each entry's name with its type as lstat tells it, read from the folder's descriptor.
template <typename Visit>
std::error_code each_entry(const std::filesystem::path& folder, Visit&& visit) {
  Fd fd;
  if (auto failed = open(folder, fd)) return failed;
  const int listing = ::dup(fd.get());
  if (listing < 0) return last_error();
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    const auto failed = last_error();
    ::close(listing);
    return failed;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) visit(fd.get(), name);
  return {};
}

}  // namespace

std::vector<std::string> plain_files(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  each_entry(folder, [&](int dir, const std::string& name) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) files.push_back(name);
  });
  return files;
}

Removed remove_known(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& known) {
  Removed removed;
  const auto listed = each_entry(folder, [&](int dir, const std::string& name) {
    if (!known(name)) return;
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
    // A folder under a step file's name is not ours to empty: left.
    if (S_ISDIR(info.st_mode)) return;
    if (::unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed.count;
    } else if (errno != ENOENT && !removed.error) {
      removed.error = last_error();
    }
  });
  if (listed && listed != std::errc::no_such_file_or_directory) removed.error = listed;
  return removed;
}

}  // namespace zembro_lib::utils::own_folder
