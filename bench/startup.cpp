// Cold start of the whole program to its main page loaded, the memory it
// holds with the main window open and the processor time it spends in the
// second after the load, side by side with a bare GTK3 + WebKitGTK window
// loading a one-line page (bench_bare_webview). Needs a display.
//
//   bench_startup            five cold starts of each, alternating, each in a new process
//   bench_startup --once     one start; prints "<ms to loaded> <PSS KiB> <CPU ms after load>"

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
#include "proc_figures.h"

namespace {

int once() {
  const auto home = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()));
  for (const char* v : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    std::filesystem::create_directories(home / v);
    setenv(v, (home / v).c_str(), 1);
  }
  double loaded_ms = -1, cpu_ms = 0;
  long pss = 0;
  zembro_lib::run_with([&](framework::App& app) {
    std::thread([&, app] {
      auto main = app.get_window("main");
      for (int i = 0; main && i < 5000 && !main->is_loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      loaded_ms = proc_figures::process_age_ms();
      const double cpu_at_load = proc_figures::tree_cpu_seconds(getpid());
      std::this_thread::sleep_for(std::chrono::seconds(1));  // let the page settle before reading memory
      pss = proc_figures::tree_pss_kib(getpid());
      cpu_ms = (proc_figures::tree_cpu_seconds(getpid()) - cpu_at_load) * 1000.0;
      app.exit(0);
    }).detach();
  });
  std::filesystem::remove_all(home);
  std::printf("%.0f %ld %.0f\n", loaded_ms, pss, cpu_ms);
  return 0;
}

struct Start {
  double ms = 0, cpu_ms = 0;
  long kib = 0;
};

Start run_once(const std::string& command) {
  FILE* out = popen((command + " 2>/dev/null | tail -n 1").c_str(), "r");
  Start s;
  if (!out || std::fscanf(out, "%lf %ld %lf", &s.ms, &s.kib, &s.cpu_ms) != 3) {
    std::fprintf(stderr, "bench_startup: %s gave no figures\n", command.c_str());
    std::exit(1);
  }
  pclose(out);
  return s;
}

template <typename T>
T median(std::vector<Start>& v, T Start::*field) {
  std::sort(v.begin(), v.end(), [&](const Start& a, const Start& b) { return a.*field < b.*field; });
  return v[v.size() / 2].*field;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display (DISPLAY is not set)\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--once") return once();
  const std::string self = argv[0];
  const std::string bare = (std::filesystem::path(self).parent_path() / "bench_bare_webview").string();
  // The bare window gets fresh data folders too.
  const auto home = std::filesystem::temp_directory_path() / ("quorvel-bench-bare-" + std::to_string(getpid()));
  const std::string bare_env = "XDG_CACHE_HOME=" + (home / "cache").string() + " XDG_DATA_HOME=" +
                               (home / "data").string() + " ";
  std::vector<Start> ours, theirs;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(run_once(self + " --once"));
    std::filesystem::remove_all(home);
    theirs.push_back(run_once(bare_env + bare));
  }
  std::filesystem::remove_all(home);
  const double ms = median(ours, &Start::ms), bare_ms = median(theirs, &Start::ms);
  const double kib = double(median(ours, &Start::kib)), bare_kib = double(median(theirs, &Start::kib));
  const double cpu = median(ours, &Start::cpu_ms), bare_cpu = median(theirs, &Start::cpu_ms);
  std::printf("medians of 5 cold starts each   %14s %14s %8s\n", "program", "bare window", "ratio");
  std::printf("start to main page loaded (ms)  %14.0f %14.0f %7.2fx\n", ms, bare_ms, ms / bare_ms);
  std::printf("memory a second later (PSS MiB) %14.1f %14.1f %7.2fx\n", kib / 1024, bare_kib / 1024, kib / bare_kib);
  std::printf("CPU in that second (ms)         %14.0f %14.0f\n", cpu, bare_cpu);
  return 0;
}
