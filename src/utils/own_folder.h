#pragma once
// A folder that is the program's own and the files in it, reached through
// the folder's descriptor: opened with O_NOFOLLOW, so a link put in its
// place (by the user's mistake or by another local user) is never followed
// into another folder, and nothing is removed but the names asked for.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zembro_lib::utils::own_folder {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The folder itself (never a link to one), for reading its entries.
// Fails with the error of open(2).
std::error_code open(const std::filesystem::path& folder, Fd& out);

struct Made {
  std::error_code error;
  // What stood at the folder's path and was not the user's own folder (a
  // link, a plain file, another user's folder) now stands here.
  std::optional<std::filesystem::path> moved_aside;
};

// Makes `folder` the user's own 0700 folder: its parents are made when
// missing (0700), and what stands at its path but is not a folder owned by
// the user is renamed aside ("<name>.aside-<n>") first.
Made ensure(const std::filesystem::path& folder);

// The names of the plain files in `folder` (links, folders and special
// files left out); empty when the folder cannot be opened.
std::vector<std::string> plain_files(const std::filesystem::path& folder);

struct Removed {
  std::size_t count = 0;
  std::error_code error;  // the first failure; the others were still tried
};

// Removes the entries of `folder` whose names `known` accepts, with
// unlinkat on the folder's descriptor: a sub-folder is never entered, a
// link is removed itself, not what it points at. A folder that is missing
// is empty; one that is a link is not opened (ELOOP).
Removed remove_known(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& known);

}  // namespace zembro_lib::utils::own_folder
