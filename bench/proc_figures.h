#pragma once
// Figures of processes read from /proc, for the benchmarks: the age of this
// process, and the memory and processor time of a process with all its
// descendants (the program with its web and network processes).

#include <unistd.h>

#include <filesystem>
#include <fstream>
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

inline double process_age_ms() {
  const auto fields = stat_fields(getpid());
  const double start_s = std::stod(fields.at(19)) / double(sysconf(_SC_CLK_TCK));  // field 22: start time
  std::ifstream uptime("/proc/uptime");
  double up_s = 0;
  uptime >> up_s;
  return (up_s - start_s) * 1000.0;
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

}  // namespace proc_figures
