#pragma once
// A run's newest breadcrumbs on disk, written as they come, so that a native
// crash, which can build nothing, still has them: the crash record names the
// run, and the next start reads them back for the crash event.
//
// Two files take turns: breadcrumbs are appended to one until it holds the
// limit, then the other is emptied and written. Together they always hold at
// least the newest `limit`. Each file begins with a line giving its turn, so
// a reader knows which is newer; a line cut off by the crash is skipped.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework::sentry {

// Not thread-safe: its owner serialises the calls.
class BreadcrumbFile {
 public:
  BreadcrumbFile() = default;
  ~BreadcrumbFile();  // closes; the files stay
  BreadcrumbFile(const BreadcrumbFile&) = delete;
  BreadcrumbFile& operator=(const BreadcrumbFile&) = delete;

  // Starts the files of the run `run` (a name made of letters, digits, "-"
  // and "_") in `folder`, which exists. Answers false when they cannot be made.
  bool open(const std::filesystem::path& folder, const std::string& run, std::size_t limit);
  bool is_open() const { return fd_ >= 0; }
  // A failed write is dropped: a report is no reason to stop the program.
  void append(const nlohmann::json& breadcrumb);
  // Closes and removes both files: the run ended without a crash.
  void remove();

 private:
  bool start_turn();

  std::filesystem::path folder_;
  std::string run_;
  std::size_t limit_ = 0;
  int fd_ = -1;
  std::size_t turn_ = 0;       // counts up; the file is turn % 2
  std::size_t written_ = 0;    // breadcrumbs in the current file
};

// A name fit to be a run's: letters, digits, "-" and "_" only.
bool is_run_name(const std::string& run);

// The newest `limit` breadcrumbs that the run `run` left in `folder`, oldest
// first; none when it left none or its name is not a run's.
nlohmann::json read_breadcrumbs(const std::filesystem::path& folder, const std::string& run, std::size_t limit);
void remove_breadcrumbs(const std::filesystem::path& folder, const std::string& run);
// The runs whose breadcrumbs are in `folder`.
std::vector<std::string> runs_with_breadcrumbs(const std::filesystem::path& folder);

}  // namespace framework::sentry
