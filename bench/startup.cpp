// Cold start of the whole program to its main page loaded, the memory it
// holds with the main window open and the processor time it spends in the
// second after the load, side by side with a bare GTK3 + WebKitGTK window
// loading a one-line page (bench_bare_webview). Each start is a new process;
// the two alternate, each going first in every other round, and the figures
// are medians. The time is split at `main` and at the window built with its
// page's load begun. Needs a display.
//
//   bench_startup [--runs N]   N cold starts of each (default 11)
//   bench_startup --once       one start; prints its proc_figures::start_line

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib.h"
#include "goals.h"
#include "proc_figures.h"

extern char** environ;

namespace {

int once(long long main_ns) {
  const auto home = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()));
  for (const char* v : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    std::filesystem::create_directories(home / v);
    setenv(v, (home / v).c_str(), 1);
  }
  proc_figures::StartFigures figures;
  figures.main_ns = main_ns;
  zembro_lib::run_with([&](framework::App& app) {
    figures.window_ns = proc_figures::monotonic_ns();  // the configured windows are built and loading
    std::thread([&, app] {
      auto main = app.get_window("main");
      bool loaded = false;
      for (int i = 0; main && i < 5000 && !(loaded = main->is_loaded()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A page that never loaded gives no time, and the run no figures.
      figures.loaded_ns = loaded ? proc_figures::monotonic_ns() : 0;
      figures.libraries = proc_figures::loaded_libraries();
      const double cpu_at_load = proc_figures::tree_cpu_seconds(getpid());
      std::this_thread::sleep_for(std::chrono::seconds(1));  // let the page settle before reading memory
      figures.pss_kib = proc_figures::tree_pss_kib(getpid());
      figures.cpu_ms = (proc_figures::tree_cpu_seconds(getpid()) - cpu_at_load) * 1000.0;
      app.exit(0);
    }).detach();
  });
  std::filesystem::remove_all(home);
  std::printf("%s\n", proc_figures::start_line(figures).c_str());
  return 0;
}

// One start, from just before the process is made; times in ms from then.
struct Start {
  double main_ms = 0, window_ms = 0, loaded_ms = 0, cpu_ms = 0;
  long libraries = 0, kib = 0;
};

Start run_once(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  env.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) bench_goals::cannot_measure("bench_startup", "a pipe for " + argv[0], "no pipe could be made");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const long long t0 = proc_figures::monotonic_ns();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  // The figures are the last line; the program's log may come before it.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  proc_figures::StartFigures f;
  if (rc != 0 || !proc_figures::parse_start_line(text.substr(text.rfind('\n') + 1), f) || !f.loaded_ns) {
    bench_goals::cannot_measure("bench_startup", "a start of " + argv[0],
                                rc != 0 ? "it could not be started" : "it gave no figures (its page did not load)");
  }
  const auto ms = [&](long long ns) { return double(ns - t0) / 1e6; };
  return Start{ms(f.main_ns), ms(f.window_ns), ms(f.loaded_ns), f.cpu_ms, f.libraries, f.pss_kib};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double median_of(const std::vector<Start>& starts, const std::function<double(const Start&)>& field) {
  std::vector<double> values;
  for (const auto& s : starts) values.push_back(field(s));
  return median(values);
}

}  // namespace

int main(int argc, char** argv) {
  const long long main_ns = proc_figures::monotonic_ns();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display (DISPLAY is not set)\n");
    return 2;
  }
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--once") return once(main_ns);
  int runs = 11;
  if (first == "--runs" && argc > 2) runs = std::max(1, std::atoi(argv[2]));
  else if (!first.empty()) {
    std::fprintf(stderr, "usage: bench_startup [--runs N] | --once\n");
    return 2;
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string bare = (std::filesystem::path(self).parent_path() / "bench_bare_webview").string();
  // The bare window gets fresh data folders too.
  const auto home = std::filesystem::temp_directory_path() / ("quorvel-bench-bare-" + std::to_string(getpid()));
  const std::vector<std::string> bare_env = {"XDG_CACHE_HOME=" + (home / "cache").string(),
                                             "XDG_DATA_HOME=" + (home / "data").string()};
  std::vector<Start> ours, theirs;
  std::vector<double> pair_ratios;
  for (int i = 0; i < runs; ++i) {
    const auto run_ours = [&] { ours.push_back(run_once({self, "--once"}, {})); };
    const auto run_bare = [&] {
      theirs.push_back(run_once({bare}, bare_env));
      std::filesystem::remove_all(home);
    };
    if (i % 2 == 0) run_ours(), run_bare();
    else run_bare(), run_ours();
    pair_ratios.push_back(ours.back().loaded_ms / theirs.back().loaded_ms);
  }
  std::printf("medians of %d cold starts each          %11s %12s %8s\n", runs, "program", "bare window", "ratio");
  const auto row = [&](const char* what, const std::function<double(const Start&)>& field, const char* format) {
    const double a = median_of(ours, field), b = median_of(theirs, field);
    std::printf("%-40s", what);
    std::printf(format, a);
    std::printf(format, b);
    std::printf(" %7.2fx\n", a / b);
  };
  row("start to main (ms)", [](const Start& s) { return s.main_ms; }, " %11.0f");
  row("main to window built, load begun (ms)", [](const Start& s) { return s.window_ms - s.main_ms; }, " %11.0f");
  row("window to main page loaded (ms)", [](const Start& s) { return s.loaded_ms - s.window_ms; }, " %11.0f");
  row("start to main page loaded (ms)", [](const Start& s) { return s.loaded_ms; }, " %11.0f");
  row("shared libraries loaded", [](const Start& s) { return double(s.libraries); }, " %11.0f");
  row("memory a second later (PSS MiB)", [](const Start& s) { return s.kib / 1024.0; }, " %11.1f");
  row("CPU in that second (ms)", [](const Start& s) { return s.cpu_ms; }, " %11.0f");
  std::printf("start to loaded, median of the %d same-round ratios: %.2fx\n", runs, median(pair_ratios));
  const double memory = median_of(ours, [](const Start& s) { return double(s.kib); }) /
                        median_of(theirs, [](const Start& s) { return double(s.kib); });
  bench_goals::goal("start to main page loaded at most 1.10x the bare window's (median of same-round ratios)",
                    bench_goals::text("%.2fx", median(pair_ratios)), median(pair_ratios) <= 1.10);
  bench_goals::goal("memory a second later at most the bare window's", bench_goals::text("%.2fx", memory),
                    memory <= 1.0);
  return 0;
}
