#pragma once
// One folder whose files the pages fetch by address ("quorvel://localhost"
// + prefix + name), streamed from disk: a file of any size reaches a page as
// a response body instead of as text inside one page call. Only plain files
// named by a decimal number and one of the folder's extensions are served,
// straight from that folder: no other name, sub-folder or link.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/paths.h"

namespace framework {

struct ServedFolder {
  std::string prefix;     // address path of the folder, with both slashes: "/step-files/"
  std::string directory;  // a folder name of the path service ("appCache")
  std::string below;      // the folder below it ("zarn")
  std::map<std::string, std::string> types;  // extension -> content type
};

// The file name and content type an address path asks for, or nothing when
// the path is not the folder's or names no servable file.
struct ServedName {
  std::string name;
  std::string type;
};
std::optional<ServedName> served_name(const ServedFolder& folder, std::string_view request_path);

struct OpenedFile {
  int fd = -1;  // the caller owns it
  std::uint64_t size = 0;
};

// Opens the named file of the folder for reading, without blocking and
// without following a link; nothing when it is missing or is not a plain
// file of the user's with one name (a link, a hard link, a FIFO, a folder).
std::optional<OpenedFile> open_served(const ServedFolder& folder, const PathResolver& paths, const std::string& name);

// The bytes a "Range" header asks for: "bytes=<first>-<last>" or
// "bytes=<first>-" (one range), cut to at most `limit` bytes and to the
// file's end. Nothing for another form or a range that starts past the end.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size, std::uint64_t limit);

}  // namespace framework
