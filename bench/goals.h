#pragma once
// What every benchmark prints in one form: each figure that has a goal on a
// line of its own beside the goal ("goal: <goal>: <figure>: met" or
// "NOT met"), which bench/run_all.sh gathers at the end; and, when it cannot
// measure, the step that failed and why, on standard error, before it ends
// with exit code 1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench_goals {

inline void goal(const std::string& what, const std::string& figure, bool met) {
  std::printf("goal: %s: %s: %s\n", what.c_str(), figure.c_str(), met ? "met" : "NOT met");
  std::fflush(stdout);
}

[[noreturn]] inline void cannot_measure(const char* bench, const std::string& step, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: cannot measure: %s: %s\n", bench, step.c_str(), why.c_str());
  std::exit(1);
}

// Waits until `done` holds; a bench that would wait longer than `limit`
// cannot measure, and says which step did not come.
template <typename Condition>
void wait_for(const char* bench, const std::string& step, std::chrono::seconds limit, Condition done) {
  const auto given_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > given_up)
      cannot_measure(bench, step, "it did not come within " + std::to_string(limit.count()) + " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A figure as text, the way printf writes it.
template <typename... Args>
std::string text(const char* format, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

}  // namespace bench_goals
