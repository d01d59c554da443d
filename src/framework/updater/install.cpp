#include "framework/updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "framework/updater/archive_library.h"

namespace framework::updater {
namespace {
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("the update could not be installed: " + why); }

// A fresh, empty folder beside `folder`, named after it.
fs::path make_sibling(const fs::path& folder, const char* kind) {
  std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + "." + kind + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) fail("cannot create a folder beside " + folder.string() + ": " + std::strerror(errno));
  return pattern;
}

// Removes a temporary folder when the install does not get to keep it.
struct Scratch {
  fs::path path;
  ~Scratch() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The entry's path below the archive's top folder, checked. Nothing for the
// top folder itself.
std::optional<fs::path> inner_path(const char* name, std::optional<std::string>& top) {
  if (!name || !*name) fail("the package has an entry without a name");
  const fs::path given(name);
  if (given.is_absolute()) fail("the package entry `" + given.string() + "` has an absolute path");
  fs::path inner;
  bool first = true;
  for (const auto& part : given) {
    const auto text = part.string();
    if (text == "..") fail("the package entry `" + given.string() + "` leads out of its folder");
    if (first) {
      if (!top) top = text;
      if (*top != text) fail("the package must hold one top folder, found `" + *top + "` and `" + text + "`");
      first = false;
      continue;
    }
    if (text.empty() || text == ".") continue;
    inner /= part;
  }
  if (inner.empty()) return std::nullopt;
  return inner;
}

// Whether a symbolic link at `inner` (relative to the root) pointing to
// `target` stays inside the root.
bool link_stays_inside(const fs::path& inner, const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : inner.parent_path()) {
    if (part != ".") ++depth;
  }
  for (const auto& part : target) {
    const auto text = part.string();
    if (text == "..") {
      if (--depth < 0) return false;
    } else if (!text.empty() && text != ".") {
      ++depth;
    }
  }
  return true;
}

// Whether `inner` lies below one of the links unpacked so far: writing there
// would follow the link, which a lexical check cannot vouch for.
bool below_link(const fs::path& inner, const std::set<fs::path>& links) {
  fs::path prefix;
  for (const auto& part : inner.parent_path()) {
    prefix /= part;
    if (links.count(prefix)) return true;
  }
  return false;
}

const archive_library::Api& library() {
  const archive_library::Api* api = archive_library::api();
  if (!api) fail("the package cannot be unpacked: libarchive cannot be used");
  return *api;
}

struct ReadArchive {
  const archive_library::Api& lib;
  archive* a = lib.archive_read_new();
  ~ReadArchive() { lib.archive_read_free(a); }
};
struct WriteDisk {
  const archive_library::Api& lib;
  archive* a = lib.archive_write_disk_new();
  ~WriteDisk() { lib.archive_write_free(a); }
};

void unpack(std::span<const std::uint8_t> bytes, const fs::path& root) {
  const archive_library::Api& lib = library();
  ReadArchive in{lib};
  WriteDisk out{lib};
  if (!in.a || !out.a) fail("out of memory");
  lib.archive_read_support_filter_gzip(in.a);
  lib.archive_read_support_format_tar(in.a);
  // Paths are made absolute below the fresh folder after the checks here, so
  // libarchive's own absolute-path and symlink guards (which would also
  // reject links above the folder) are replaced by those checks.
  lib.archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lib.archive_read_open_memory(in.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    fail(std::string("the package is not a gzip-compressed tar archive: ") + lib.archive_error_string(in.a));

  std::optional<std::string> top;
  std::set<fs::path> links;
  std::size_t files = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = lib.archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) fail(std::string("the package is damaged: ") + lib.archive_error_string(in.a));
    const auto inner = inner_path(lib.archive_entry_pathname(entry), top);
    if (!inner) continue;
    const std::string shown = inner->string();
    if (below_link(*inner, links)) fail("the package entry `" + shown + "` lies behind a link");
    const auto type = lib.archive_entry_filetype(entry);
    if (const char* hard = lib.archive_entry_hardlink(entry)) {
      std::optional<std::string> same_top = top;
      const auto target = inner_path(hard, same_top);
      if (!target || below_link(*target, links) || links.count(*target))
        fail("the package entry `" + shown + "` links outside the application folder");
      lib.archive_entry_set_hardlink(entry, (root / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = lib.archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*inner, target))
        fail("the package entry `" + shown + "` links outside the application folder");
      links.insert(*inner);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      fail("the package entry `" + shown + "` is not a file, folder or link");
    }
    lib.archive_entry_set_pathname(entry, (root / *inner).c_str());
    if (lib.archive_write_header(out.a, entry) != ARCHIVE_OK)
      fail("cannot unpack `" + shown + "`: " + lib.archive_error_string(out.a));
    if (lib.archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      int rb;
      while ((rb = lib.archive_read_data_block(in.a, &block, &size, &offset)) == ARCHIVE_OK)
        if (lib.archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK)
          fail("cannot unpack `" + shown + "`: " + lib.archive_error_string(out.a));
      if (rb != ARCHIVE_EOF) fail(std::string("the package is damaged: ") + lib.archive_error_string(in.a));
    }
    if (lib.archive_write_finish_entry(out.a) != ARCHIVE_OK)
      fail("cannot unpack `" + shown + "`: " + lib.archive_error_string(out.a));
    ++files;
  }
  // Folder times and modes are set here, after their contents.
  if (lib.archive_write_close(out.a) != ARCHIVE_OK) fail(std::string("cannot finish unpacking: ") + lib.archive_error_string(out.a));
  if (files == 0) fail("the package holds no files");
  // A link whose target passes through another link can lead out although
  // each looks fine alone: resolve them all now that every one exists.
  const auto base = fs::canonical(root);
  for (const auto& link : links) {
    std::error_code ec;
    const auto resolved = fs::weakly_canonical(root / link, ec);
    const auto relative = resolved.lexically_relative(base);
    if (ec || relative.empty() || *relative.begin() == "..")
      fail("the package entry `" + link.string() + "` links outside the application folder");
  }
}

// Puts `fresh` in place of `folder` and answers where the old contents went.
// A failure throws with `folder` as it was.
fs::path swap_in(const fs::path& fresh, const fs::path& folder) {
  // One atomic exchange where the file system can: `fresh` then holds the old contents.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) return fresh;
  if (errno != EINVAL && errno != ENOSYS) fail("cannot replace " + folder.string() + ": " + std::strerror(errno));
  // Else two steps: the old folder aside, the new one in, the old one back on failure.
  fs::path aside = make_sibling(folder, "old");
  ::rmdir(aside.c_str());
  if (::rename(folder.c_str(), aside.c_str()) != 0) fail("cannot move " + folder.string() + " aside: " + std::strerror(errno));
  if (::rename(fresh.c_str(), folder.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    if (::rename(aside.c_str(), folder.c_str()) != 0)
      throw std::runtime_error("the update could not be installed and the old application folder stays at " +
                               aside.string() + ": " + why);
    fail("cannot move the new application folder in: " + why);
  }
  return aside;
}

// The unpacked package must be the application folder the signature named.
void check_manifest(const fs::path& unpacked, const Manifest& expected) {
  std::optional<Manifest> found;
  try {
    found = read_manifest(unpacked);
  } catch (const std::runtime_error& e) {
    fail(std::string("the package's manifest is unusable: ") + e.what());
  }
  if (!found) fail(std::string("the package is not an application folder: it has no ") + kManifestName);
  if (found->identifier != expected.identifier)
    fail("the package is the application folder of `" + found->identifier + "`, not of `" + expected.identifier + "`");
  if (found->version != expected.version)
    fail("the package's manifest names version " + found->version + ", its signature " + expected.version);
  if (found->platform != expected.platform)
    fail("the package's manifest names platform " + found->platform + ", its signature " + expected.platform);
}

}  // namespace

void install_archive(std::span<const std::uint8_t> archive, const fs::path& folder_given, const Manifest* expected) {
  std::error_code ec;
  fs::path folder = fs::absolute(folder_given, ec).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // a trailing slash
  if (ec || !fs::is_directory(folder)) fail("the application folder " + folder_given.string() + " does not exist");
  Scratch fresh{make_sibling(folder, "update")};
  // The new folder keeps the old one's permissions, not mkdtemp's 0700.
  ::chmod(fresh.path.c_str(), static_cast<mode_t>(fs::status(folder).permissions()));
  unpack(archive, fresh.path);
  if (expected) check_manifest(fresh.path, *expected);

  // Whatever holds the old contents afterwards is removed with the scratch folder.
  fresh.path = swap_in(fresh.path, folder);
  ::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
}

}  // namespace framework::updater
