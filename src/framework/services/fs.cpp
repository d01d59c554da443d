// The file commands of the pages. Every path is resolved and checked against
// the file scope of the command grants before anything touches the disk, and
// the command then works on the resolved path, never on the text as given.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "framework/bridge/base64.h"
#include "framework/services/args.h"
#include "framework/services/fs_scope.h"
#include "framework/services/path.h"
#include "framework/services/plugins.h"
#include "utils/private_files.h"

namespace framework::plugins {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using services::bool_arg;
using services::object_arg;
using services::string_arg;

// Owns the descriptor and closes it when the last shared holder lets go, which may be the resource
// table or a command still running.
struct OpenFile : Resource {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() override { ::close(fd); }
  int fd;
};

// The message names the path as the page gave it, not the resolved one, for example "failed to
// open notes.txt: No such file or directory".
[[noreturn]] void fail(const std::string& what, const std::string& given, const std::error_code& ec) {
  throw std::runtime_error("failed to " + what + " " + given + ": " + ec.message());
}

[[noreturn]] void fail_errno(const std::string& what, const std::string& given) {
  fail(what, given, std::error_code(errno, std::generic_category()));
}

// A path argument, checked: `key` in the arguments, its base folder (a folder
// name of the path service) under `base_key` in the options.
fs::path checked(const App& app, const nlohmann::json& args, const char* key, const char* base_key = "baseDir") {
  // Without a base folder, only absolute paths and file URLs pass, since resolve_page_path refuses
  // a relative path with no base. A path outside the scope throws ForbiddenPath to the caller.
  const std::string given = string_arg(args, key);
  const auto base_name = services::optional_string_arg(object_arg(args, "options"), base_key);
  std::optional<fs::path> base;
  if (base_name) base = services::path::resolve_directory(app.path(), *base_name);
  const auto& authority = app.context().authority;
  return FileScope(app.path(), authority.fs_allow, authority.fs_deny).check(given, base);
}

int open_checked(const fs::path& path, int flags, const std::string& given) {
  // O_NONBLOCK: a FIFO put in a file's place must not hold a worker until someone writes to it.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, zembro_lib::utils::private_files::kFileMode);
  if (fd < 0) fail_errno("open", given);
  return fd;
}

// Loops because write may take fewer bytes than asked, and an interrupted call is retried. Returns
// the full size, which the write command answers as its count.
std::size_t write_all(int fd, const std::vector<std::uint8_t>& data, const std::string& given) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("write", given);
    done += static_cast<std::size_t>(n);
  }
  return done;
}

ordered_json read_file(const App& app, const nlohmann::json& a) {
  const auto path = checked(app, a, "path");
  const std::string given = a["path"].get<std::string>();
  OpenFile file(open_checked(path, O_RDONLY, given));
  struct stat info {};
  // fstat works on the open descriptor rather than looking the name up again, so the type and size
  // checks apply to the file that was actually opened.
  if (::fstat(file.fd, &info) != 0) fail_errno("read", given);
  if (S_ISDIR(info.st_mode)) fail("read", given, std::make_error_code(std::errc::is_a_directory));
  // FIFOs, devices and sockets are refused, so only regular files are read.
  if (!S_ISREG(info.st_mode)) fail("read", given, std::make_error_code(std::errc::invalid_argument));
  // The answer is Base64 text inside one page call: past this a file belongs
  // to a stream (the step files' own address), not to this command.
  if (info.st_size > static_cast<off_t>(kReadFileLimit)) {
    throw std::runtime_error("failed to read " + given + ": the file has " + std::to_string(info.st_size) +
                             " bytes, more than the " + std::to_string(kReadFileLimit) +
                             " this command answers whole");
  }
  std::vector<std::uint8_t> bytes;
  // The reserve uses the size at fstat time. The loop still counts bytes, so a file that grows in
  // the meantime is caught before it passes the limit.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("read", given);
    if (n == 0) break;
    // Tested before appending, so the buffer never holds more than kReadFileLimit bytes.
    if (bytes.size() + static_cast<std::size_t>(n) > kReadFileLimit) {
      throw std::runtime_error("failed to read " + given + ": the file grew past the " +
                               std::to_string(kReadFileLimit) + " bytes this command answers whole");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return base64::encode(bytes);
}

ordered_json write_file(const App& app, const nlohmann::json& a) {
  const auto path = checked(app, a, "path");
  const std::string given = a["path"].get<std::string>();
  const auto data = services::bytes_arg(a, "data");
  const auto& o = object_arg(a, "options");
  // Append and truncate exclude each other. For example, {createNew: true} gives
  // O_WRONLY|O_TRUNC|O_CREAT|O_EXCL, which fails with EEXIST on an existing file even when create
  // was set to false.
  int flags = O_WRONLY | (bool_arg(o, "append", false) ? O_APPEND : O_TRUNC);
  if (bool_arg(o, "create", true)) flags |= O_CREAT;
  if (bool_arg(o, "createNew", false)) flags |= O_CREAT | O_EXCL;
  OpenFile file(open_checked(path, flags, given));
  write_all(file.fd, data, given);
  return nullptr;
}

ordered_json open_file(const App& app, const nlohmann::json& a) {
  const auto path = checked(app, a, "path");
  const auto& o = object_arg(a, "options");
  const bool append = bool_arg(o, "append", false);
  // Example: {append: true} turns write on and leaves read at its default of false, giving
  // O_WRONLY|O_APPEND. Empty options give O_RDONLY. Unlike write_file, create defaults to false
  // here.
  const bool write = bool_arg(o, "write", false) || append;
  const bool read = bool_arg(o, "read", !write);
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (bool_arg(o, "truncate", false)) flags |= O_TRUNC;
  if (bool_arg(o, "create", false)) flags |= O_CREAT;
  if (bool_arg(o, "createNew", false)) flags |= O_CREAT | O_EXCL;
  auto file = std::make_shared<OpenFile>(open_checked(path, flags, a["path"].get<std::string>()));
  // The answer is the resource id, and the descriptor stays open for as long as the resource table
  // holds it.
  return app.resources().add(std::move(file));
}

ordered_json write_to(const App& app, const nlohmann::json& a) {
  const auto rid = services::rid_arg(a);
  auto file = app.resources().get<OpenFile>(rid);
  // Works on a descriptor opened earlier, so its path was checked at open time and no scope check
  // runs here. Errors name the resource id because no path is at hand.
  return write_all(file->fd, services::bytes_arg(a, "data"), "resource " + std::to_string(rid));
}

ordered_json read_dir(const App& app, const nlohmann::json& a) {
  const auto path = checked(app, a, "path");
  std::error_code ec;
  ordered_json entries = ordered_json::array();
  // Entries come in the order the directory gives them, without "." and "..". If an entry's kind
  // cannot be read, its flag is false instead of failing the listing. A failure to open or advance
  // the folder ends the loop and fails the command.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    ordered_json entry;
    entry["name"] = it->path().filename().string();
    std::error_code kind;
    entry["isDirectory"] = it->is_directory(kind);
    entry["isFile"] = it->is_regular_file(kind);
    entry["isSymlink"] = it->is_symlink(kind);
    entries.push_back(std::move(entry));
  }
  if (ec) fail("read the folder", a["path"].get<std::string>(), ec);
  return entries;
}

ordered_json mkdir(const App& app, const nlohmann::json& a) {
  const auto path = checked(app, a, "path");
  std::error_code ec;
  // Without recursive, a folder that already exists fails with EEXIST and a missing parent fails
  // with ENOENT.
  if (bool_arg(object_arg(a, "options"), "recursive", false)) {
    ec = zembro_lib::utils::private_files::create_directories(path);
  } else if (::mkdir(path.c_str(), zembro_lib::utils::private_files::kFolderMode) != 0) {
    ec = {errno, std::generic_category()};
  }
  if (ec) fail("create the folder", a["path"].get<std::string>(), ec);
  return nullptr;
}

ordered_json remove(const App& app, const nlohmann::json& a) {
  const auto path = checked(app, a, "path");
  std::error_code ec;
  if (bool_arg(object_arg(a, "options"), "recursive", false)) {
    // remove_all returns 0 without an error only when nothing was there. That case is turned into
    // "no such file", so removing a missing path fails in both modes. A plain remove of a
    // non-empty folder fails with its own error.
    if (fs::remove_all(path, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (!fs::remove(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) fail("remove", a["path"].get<std::string>(), ec);
  return nullptr;
}

ordered_json rename(const App& app, const nlohmann::json& a) {
  // Each end is checked on its own, with its own base-folder key, so both must lie in the scope.
  const auto from = checked(app, a, "oldPath", "oldPathBaseDir");
  const auto to = checked(app, a, "newPath", "newPathBaseDir");
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) fail("rename", a["oldPath"].get<std::string>(), ec);
  return nullptr;
}

ordered_json copy_file(const App& app, const nlohmann::json& a) {
  const auto from = checked(app, a, "fromPath", "fromPathBaseDir");
  const auto to = checked(app, a, "toPath", "toPathBaseDir");
  std::error_code ec;
  // An existing target file is replaced.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) fail("copy", a["fromPath"].get<std::string>(), ec);
  return nullptr;
}

ordered_json exists(const App& app, const nlohmann::json& a) {
  std::error_code ec;
  // A path outside the scope throws instead of answering false. An error while looking counts as
  // absent.
  return fs::exists(checked(app, a, "path"), ec);
}

}  // namespace

Plugin fs() {
  using Body = ordered_json (*)(const App&, const nlohmann::json&);
  static const std::map<std::string, Body> bodies = {
      {"copy_file", copy_file}, {"exists", exists},     {"mkdir", mkdir},   {"open", open_file},
      {"read_dir", read_dir},   {"read_file", read_file}, {"remove", remove}, {"rename", rename},
      {"write", write_to},      {"write_file", write_file},
  };
  Plugin p;
  p.name = "fs";
  p.command = [](App& app, Invocation& call) {
    auto it = bodies.find(call.command);
    if (it == bodies.end()) return false;
    // An unknown command returns false. A known one runs in a task that gets its own copy of the
    // arguments, so the task does not refer to the call's argument object.
    services::answer_in_task(app, call, [app, body = it->second, args = call.args] { return body(app, args); });
    return true;
  };
  return p;
}

}  // namespace framework::plugins
