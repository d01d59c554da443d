/*
 * Writes a run's breadcrumbs as JSON lines into two alternating files and reads them back after a
 * crash. The writer keeps one descriptor open. open resets the turn to 0; start_turn truncates the
 * file for turn % 2 and writes its turn header; append starts the next turn once the current file
 * holds limit lines. The reader parses both files, orders them by turn and keeps the newest limit.
 */
#include "framework/crash/breadcrumb_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

namespace framework::sentry {
namespace {

constexpr const char* kExtension = ".breadcrumbs";

// "<run>-0.breadcrumbs" and "<run>-1.breadcrumbs".
std::filesystem::path file_of(const std::filesystem::path& folder, const std::string& run, std::size_t which) {
  return folder / (run + "-" + std::to_string(which) + kExtension);
}

void write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    // An error or a zero-byte write ends the loop, and the rest of the text is not written.
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

struct Turn {
  std::size_t number = 0;
  std::vector<nlohmann::json> breadcrumbs;
};

// Nothing when the file is missing or does not begin with its turn.
std::optional<Turn> read_turn(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const nlohmann::json head = nlohmann::json::parse(line, nullptr, false);
  // A file without a valid turn header is ignored entirely, because its place in the order cannot
  // be known.
  if (!head.is_object() || !head.contains("turn") || !head["turn"].is_number_unsigned()) return std::nullopt;
  Turn turn;
  turn.number = head["turn"].get<std::size_t>();
  while (std::getline(in, line)) {
    nlohmann::json crumb = nlohmann::json::parse(line, nullptr, false);
    if (crumb.is_object()) turn.breadcrumbs.push_back(std::move(crumb));  // a cut-off line is not
  }
  return turn;
}

}  // namespace

BreadcrumbFile::~BreadcrumbFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool BreadcrumbFile::open(const std::filesystem::path& folder, const std::string& run, std::size_t limit) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!is_run_name(run) || limit == 0) return false;
  folder_ = folder;
  run_ = run;
  limit_ = limit;
  turn_ = 0;
  return start_turn();
}

bool BreadcrumbFile::start_turn() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(file_of(folder_, run_, turn_ % 2).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  written_ = 0;
  if (fd_ < 0) return false;
  write_all(fd_, nlohmann::json{{"turn", turn_}}.dump() + "\n");
  return true;
}

void BreadcrumbFile::append(const nlohmann::json& breadcrumb) {
  if (fd_ < 0) return;
  if (written_ >= limit_) {
    ++turn_;
    if (!start_turn()) return;
  }
  // The replace handler substitutes invalid UTF-8 instead of throwing, so a bad string cannot
  // abort the append.
  write_all(fd_, breadcrumb.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  ++written_;
}

void BreadcrumbFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!run_.empty()) remove_breadcrumbs(folder_, run_);
}

bool is_run_name(const std::string& run) {
  return !run.empty() && run.size() <= 128 && std::all_of(run.begin(), run.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
}

nlohmann::json read_breadcrumbs(const std::filesystem::path& folder, const std::string& run, std::size_t limit) {
  nlohmann::json all = nlohmann::json::array();
  if (!is_run_name(run)) return all;
  std::vector<Turn> turns;
  for (std::size_t which : {0u, 1u})
    if (auto turn = read_turn(file_of(folder, run, which))) turns.push_back(std::move(*turn));
  // Sorting by turn puts the older file first, whichever slot it is in. Example: turn 2 in slot 0
  // and turn 1 in slot 1 read slot 1 first.
  std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.number < b.number; });
  for (auto& turn : turns)
    for (auto& crumb : turn.breadcrumbs) all.push_back(std::move(crumb));
  // Drops from the front, so the newest limit remain. Example: 3 + 2 crumbs with limit 3 lose the
  // two oldest.
  if (all.size() > limit) all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() - limit));
  return all;
}

void remove_breadcrumbs(const std::filesystem::path& folder, const std::string& run) {
  if (!is_run_name(run)) return;
  std::error_code ec;
  for (std::size_t which : {0u, 1u}) std::filesystem::remove(file_of(folder, run, which), ec);
}

std::vector<std::string> runs_with_breadcrumbs(const std::filesystem::path& folder) {
  std::vector<std::string> runs;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.ends_with(kExtension)) continue;
    // The run is what precedes the last dash, since a run name may itself hold dashes. Example:
    // "a-b-1.breadcrumbs" gives "a-b".
    const auto stem = name.substr(0, name.size() - std::string_view(kExtension).size());
    const auto dash = stem.rfind('-');
    if (dash == std::string::npos) continue;
    const std::string run = stem.substr(0, dash);
    if (is_run_name(run) && std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(run);
  }
  return runs;
}

}  // namespace framework::sentry
