/*
 * Gives each test a fresh directory from mkdtemp, deleted with everything in it when the object
 * goes. It has helpers to write files into the directory and count its entries. ScopedEnv
 * overrides one environment variable and restores its earlier value, or unsets it, at the end.
 */
#pragma once
// A fresh directory removed with everything in it at the end of the test.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace targets_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and returns null on failure. In that case the path is
    // left empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content, bool executable = false) const {
    const auto file = path_ / name;
    // The stream is a temporary, so the file is written and closed before chmod runs. An existing
    // file of that name is overwritten.
    std::ofstream(file) << content;
    if (executable) ::chmod(file.c_str(), 0755);
    return file;
  }
  std::size_t entries() const {
    // Counts only the directory's direct entries, not the contents of its subfolders.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // had_ is kept separately from old_ so that a variable that was set to an empty string is
    // restored as empty rather than removed.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the caller's pointer is stored, so the name it points to must outlive the object.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace targets_test
