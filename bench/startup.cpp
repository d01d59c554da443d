// Cold start of the whole program to its main page loaded, and the memory it
// holds with the main window open. Needs a display (run under Xvfb).
//
//   bench_startup            five cold starts, each in a new process; prints the figures
//   bench_startup --once     one start; prints "<milliseconds> <rss KiB>"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib.h"

namespace {

double process_age_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;  // fields 3 to 22; 22 is the start time in clock ticks after boot
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream uptime("/proc/uptime");
  double up_s = 0;
  uptime >> up_s;
  return (up_s - start_s) * 1000.0;
}

// Proportional set size: shared library pages are split among the processes
// that map them, so the sum over the process tree counts each page once.
long rss_kib(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  return 0;
}

// The program and its web and network processes.
long tree_rss_kib(int root) {
  long total = rss_kib(root);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == root) total += tree_rss_kib(std::stoi(name));
  }
  return total;
}

int once() {
  const auto home = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()));
  for (const char* v : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    std::filesystem::create_directories(home / v);
    setenv(v, (home / v).c_str(), 1);
  }
  double loaded_ms = -1;
  long rss = 0;
  zembro_lib::run_with([&](framework::App& app) {
    std::thread([&, app] {
      auto main = app.get_window("main");
      for (int i = 0; main && i < 2000 && !main->is_loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      loaded_ms = process_age_ms();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // let the page settle before reading memory
      rss = tree_rss_kib(getpid());
      app.exit(0);
    }).detach();
  });
  std::filesystem::remove_all(home);
  std::printf("%.0f %ld\n", loaded_ms, rss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display (DISPLAY is not set)\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--once") return once();
  std::vector<double> times;
  std::vector<long> rss;
  for (int i = 0; i < 5; ++i) {
    const std::string command = std::string(argv[0]) + " --once 2>/dev/null | tail -n 1";
    FILE* out = popen(command.c_str(), "r");
    double ms = 0;
    long kib = 0;
    if (!out || std::fscanf(out, "%lf %ld", &ms, &kib) != 2) return 1;
    pclose(out);
    times.push_back(ms);
    rss.push_back(kib);
  }
  std::sort(times.begin(), times.end());
  std::sort(rss.begin(), rss.end());
  std::printf("cold start to main page loaded: median %.0f ms (min %.0f, max %.0f) over 5 starts\n", times[2], times[0],
              times[4]);
  std::printf("memory with the main window open (proportional set size, program + web processes): median %.1f MiB\n", rss[2] / 1024.0);
  return 0;
}
