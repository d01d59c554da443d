#pragma once
// Figures of processes read from /proc, for the benchmarks: the shared
// libraries this process has loaded, and the memory and processor time of a
// process with all its descendants (the program with its web and network
// processes). What one cold start reports to bench_startup.

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace proc_figures {

// Fields from the 3rd on of /proc/PID/stat (after the command's parentheses).
inline std::vector<std::string> stat_fields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> fields;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream words(text.substr(close + 2));
  for (std::string w; words >> w;) fields.push_back(w);
  return fields;
}

// The system-wide monotonic clock, comparable between processes.
inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Shared libraries mapped into this process.
inline long loaded_libraries() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) files.insert(line.substr(slash));
  }
  return static_cast<long>(files.size());
}

inline std::vector<int> tree(int root) {
  std::vector<int> pids{root};
  for (std::size_t i = 0; i < pids.size(); ++i)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto fields = stat_fields(std::stoi(name));
      if (fields.size() > 1 && std::stoi(fields[1]) == pids[i]) pids.push_back(std::stoi(name));
    }
  return pids;
}

// Proportional set size: shared pages are split among the processes that map
// them, so the sum over a tree counts each page once.
inline long tree_pss_kib(int root) {
  long total = 0;
  for (int pid : tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
  }
  return total;
}

// User and system time of the tree's living processes, seconds.
inline double tree_cpu_seconds(int root) {
  double ticks = 0;
  for (int pid : tree(root)) {
    const auto fields = stat_fields(pid);
    if (fields.size() > 12) ticks += std::stod(fields[11]) + std::stod(fields[12]);  // fields 14 and 15
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// One cold start, as both started programs print it on one line: the
// monotonic times at `main`, at the window built with its load begun and at
// the page loaded; then the libraries loaded at that point, the tree's
// memory a second later and its processor time in that second.
struct StartFigures {
  long long main_ns = 0, window_ns = 0, loaded_ns = 0;
  long libraries = 0, pss_kib = 0;
  double cpu_ms = 0;
};

inline std::string start_line(const StartFigures& f) {
  return std::to_string(f.main_ns) + " " + std::to_string(f.window_ns) + " " + std::to_string(f.loaded_ns) + " " +
         std::to_string(f.libraries) + " " + std::to_string(f.pss_kib) + " " + std::to_string(f.cpu_ms);
}

inline bool parse_start_line(const std::string& line, StartFigures& f) {
  std::istringstream in(line);
  return static_cast<bool>(in >> f.main_ns >> f.window_ns >> f.loaded_ns >> f.libraries >> f.pss_kib >> f.cpu_ms);
}

}  // namespace proc_figures
