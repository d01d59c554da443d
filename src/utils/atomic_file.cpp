/*
 * Writes files through a uniquely named temporary file beside the target, which is flushed and
 * then renamed over the target, and publishes temporaries written elsewhere the same way. Fd
 * closes descriptors on every path while still letting close report its error.
 */
#include "utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace zembro_lib::utils::atomic_file {
namespace {

// errno is read as a default argument at the call, before the message is built.
std::runtime_error failure(const std::string& what, const std::filesystem::path& path, int code = errno) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(code));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closing can report a late write error (NFS, quota): it counts.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Loops over partial writes: 10 bytes written 4 at first leave 6 for the next call.
void write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failure("Failed to write", path);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// fsync works on a read-only descriptor, which is all an existing file needs.
void sync_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw failure("Failed to open", file);
  if (::fsync(fd.get()) != 0) throw failure("Failed to flush", file);
}

}  // namespace

// For example, "/d/7.webp" gives "/d/.7.webp.part".
std::filesystem::path temporary_path(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".part");
}

void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // A name of its own per writer, so that two writers of one name never share
  // a temporary file; made 0600, the mode the file keeps (the user's alone).
  std::string pattern = temporary_path(path).string() + "-XXXXXX";
  // mkostemp replaces the Xs in pattern in place, so pattern then holds the real name.
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) throw failure("Failed to create a temporary file for", path);
  const std::filesystem::path temporary = pattern;
  try {
    write_all(fd.get(), bytes, path);
    // Flushed before the rename, so a crash after the rename cannot leave the final name with
    // unwritten bytes.
    if (::fsync(fd.get()) != 0) throw failure("Failed to flush", path);
    if (fd.close() != 0) throw failure("Failed to write", path);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw failure("Failed to rename to", path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

// Unlike write, a failure here leaves the temporary file in place.
void publish(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  sync_file(temporary);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw failure("Failed to rename to", path);
}

}  // namespace zembro_lib::utils::atomic_file
