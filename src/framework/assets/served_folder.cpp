#include "framework/assets/served_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "framework/services/path.h"
#include "utils/text.h"

namespace framework {

std::optional<ServedName> served_name(const ServedFolder& folder, std::string_view request_path) {
  if (!request_path.starts_with(folder.prefix)) return std::nullopt;
  const std::string_view name = request_path.substr(folder.prefix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 9) return std::nullopt;
  const std::string_view number = name.substr(0, dot);
  for (const char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  if (number.size() > 1 && number.front() == '0') return std::nullopt;  // one name for each number
  const auto type = folder.types.find(std::string(name.substr(dot + 1)));
  if (type == folder.types.end()) return std::nullopt;
  return ServedName{std::string(name), type->second};
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size, std::uint64_t limit) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = zembro_lib::utils::text::decimal_digits(header.substr(0, dash));
  const auto rest = header.substr(dash + 1);
  const auto last = rest.empty() ? std::optional<std::uint64_t>(size ? size - 1 : 0) : zembro_lib::utils::text::decimal_digits(rest);
  if (!first || !last || *last < *first || *first >= size) return std::nullopt;
  const std::uint64_t end = std::min(*last + 1, size);
  return ByteRange{*first, std::min(end - *first, limit)};
}

std::optional<OpenedFile> open_served(const ServedFolder& folder, const PathResolver& paths, const std::string& name) {
  std::filesystem::path dir;
  try {
    dir = services::path::resolve_directory(paths, folder.directory, folder.below);
  } catch (const std::exception&) {
    return std::nullopt;  // no home folder
  }
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  // Never blocks (a FIFO under a step's name would hold the main thread
  // until someone wrote to it) and never follows a link; what is opened is
  // then checked: a plain file of the user's, with no other name (a hard
  // link would serve a file from outside the folder).
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ::close(dir_fd);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid() ||
      ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace framework
