/*
 * Implements the path plugin: the app's named folders and text operations on slash-separated
 * paths. resolve_directory maps a folder name through the PathResolver. The other operations work
 * on strings alone and never look at the disk, except resolve, which reads the current directory.
 * normalize is the final step of both join and resolve.
 */
#include "framework/services/path.h"

#include <stdexcept>

#include "framework/services/args.h"
#include "framework/services/plugins.h"

namespace framework::services::path {
namespace fs = std::filesystem;

namespace {

// "config", "cache" and "data" are the folders one level above the app's own ones.
std::optional<fs::path> parent(std::optional<fs::path> folder) {
  if (folder) folder = folder->parent_path();
  return folder;
}

}  // namespace

fs::path resolve_directory(const PathResolver& paths, const std::string& name, const std::optional<std::string>& below) {
  std::optional<fs::path> folder;
  if (name == "appConfig") folder = paths.app_config();
  else if (name == "appCache") folder = paths.app_cache();
  else if (name == "appData" || name == "appLocalData") folder = paths.app_data();
  else if (name == "appLog") folder = paths.app_log();
  else if (name == "config") folder = parent(paths.app_config());
  else if (name == "cache") folder = parent(paths.app_cache());
  else if (name == "data" || name == "localData") folder = parent(paths.app_data());
  else if (name == "home") folder = paths.home();
  else if (name == "temp") folder = paths.temp_dir();
  else if (name == "runtime") folder = paths.runtime_dir();
  else throw std::invalid_argument("unknown directory name: " + name);
  // A known name whose folder the resolver cannot give fails with a runtime error, not an invalid
  // argument.
  if (!folder) throw std::runtime_error("the " + name + " folder cannot be found");
  if (!below || below->empty()) return *folder;
  const fs::path sub(*below);
  bool climbs = false;
  // Any ".." name is refused, even one that stays inside, such as "logs/../x". Absolute paths are
  // refused too.
  for (const auto& part : sub) climbs = climbs || part == "..";
  if (sub.is_absolute() || climbs) throw std::invalid_argument("invalid path below a folder: " + *below);
  return *folder / sub;
}

std::string normalize(const std::string& p) {
  // Example: "a/./b/../c/" gives "a/c/". "/../x" gives "/x", because the root cannot be climbed.
  // "../a/.." gives "..". "/" stays "/".
  if (p.empty()) return ".";
  const bool absolute = p.front() == '/';
  const bool trailing = p.back() == '/';
  std::vector<std::string> kept;
  std::size_t start = 0;
  // Running up to size itself takes in the last part. A missing slash makes find return npos,
  // which min turns into size.
  while (start <= p.size()) {
    const auto end = std::min(p.find('/', start), p.size());
    const std::string part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back("..");
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const auto& part : kept) out += (out.empty() ? "" : "/") + part;
  if (out.empty() && !absolute) out = ".";
  if (trailing && !out.empty()) out += "/";
  return absolute ? "/" + out : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts)
    if (!part.empty()) joined += (joined.empty() ? "" : "/") + part;
  // Empty parts are skipped. A later absolute part does not restart the path: {"a", "/b"} joins to
  // "a//b", which normalizes to "a/b".
  return joined.empty() ? "." : normalize(joined);
}

// Example: "/a/b//" trims to "/a/b" and gives "/a". "a" gives ".". "/a" and "//" both give "/".
std::string dirname(const std::string& p) {
  if (p.empty()) return ".";
  std::size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;  // trailing slashes
  const auto slash = p.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  std::size_t cut = slash;
  while (cut > 0 && p[cut - 1] == '/') --cut;
  return cut == 0 ? "/" : p.substr(0, cut);
}

// The extension is removed unless it is the whole name: ("x.txt", ".txt") gives "x", and (".txt",
// ".txt") gives ".txt". "/" gives an empty name.
std::string basename(const std::string& p, const std::optional<std::string>& ext) {
  std::size_t end = p.size();
  while (end > 0 && p[end - 1] == '/') --end;
  const auto slash = end == 0 ? std::string::npos : p.rfind('/', end - 1);
  std::string name = p.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
  if (ext && !ext->empty() && name != *ext && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return name;
}

std::string extname(const std::string& p) {
  const std::string name = basename(p);
  const auto dot = name.rfind('.');
  // ".bashrc" has no extension, "a.b.c" gives ".c" and "a." gives ".".
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

bool is_absolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

// Parts are taken from the right until the path is absolute, so everything before the last
// absolute part is ignored. Example: {"x", "/a", "b", "../c"} gives "/a/c". A trailing slash is
// dropped, except on "/".
std::string resolve(const std::vector<std::string>& parts) {
  std::string joined;
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(joined); ++it)
    if (!it->empty()) joined = joined.empty() ? *it : *it + "/" + joined;
  if (!is_absolute(joined)) joined = fs::current_path().string() + (joined.empty() ? "" : "/" + joined);
  std::string out = normalize(joined);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace framework::services::path

namespace framework::plugins {

Plugin path() {
  namespace ops = services::path;
  using services::string_arg;
  Plugin p;
  p.name = "path";
  p.command = [](App& app, Invocation& call) {
    const auto& a = call.args;
    const auto& c = call.command;
    // Any other command returns false and is not answered here.
    if (c == "resolve_directory")
      call.responder.resolve(
          ops::resolve_directory(app.path(), string_arg(a, "directory"), services::optional_string_arg(a, "path")).string());
    else if (c == "join") call.responder.resolve(ops::join(services::strings_arg(a, "paths")));
    else if (c == "resolve") call.responder.resolve(ops::resolve(services::strings_arg(a, "paths")));
    else if (c == "normalize") call.responder.resolve(ops::normalize(string_arg(a, "path")));
    else if (c == "dirname") call.responder.resolve(ops::dirname(string_arg(a, "path")));
    else if (c == "basename") call.responder.resolve(ops::basename(string_arg(a, "path"), services::optional_string_arg(a, "ext")));
    else if (c == "extname") call.responder.resolve(ops::extname(string_arg(a, "path")));
    else if (c == "is_absolute") call.responder.resolve(ops::is_absolute(string_arg(a, "path")));
    else return false;
    return true;
  };
  return p;
}

}  // namespace framework::plugins
