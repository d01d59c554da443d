// Memory of the video path over one long recording of the whole 1920x1080
// screen while a page scrolls continuously: the process's resident memory
// each 10 s, its peak, and the frames encoded and dropped. With --cpus N the
// program runs on N processors only, so the encoder falls behind and the
// cost of that shows.
// Usage: DISPLAY=:N bench_video_memory [seconds] [--cpus N]   (default 60 s)

#include <sched.h>

#include "video_bench.h"

int main(int argc, char** argv) {
  using namespace video_bench;
  if (argc > 1 && std::string(argv[1]) == "--animate") animate();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "DISPLAY is not set\n");
    return 1;
  }
  double seconds = 60;
  int cpus = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--cpus" && i + 1 < argc) cpus = std::atoi(argv[++i]);
    else seconds = std::atof(argv[i]);
  }
  const auto dir = std::filesystem::temp_directory_path() / ("quorvel-video-memory-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  Animation page;  // on every processor: the screen keeps changing at full rate
  if (cpus > 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cpus; ++i) CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  const long before = rss_kib();
  std::vector<std::pair<double, long>> samples;
  const RecordingFigures r = record_screen(dir / "cache", seconds, [&](double s) {
    if (int(s) % 10 == 0) samples.emplace_back(s, rss_kib());
  });

  std::printf("Recording 1920x1080 at up to 60 fps for %.0f s with a scrolling page%s\n", seconds,
              cpus > 0 ? (", on " + std::to_string(cpus) + " processor(s)").c_str() : "");
  std::printf("resident memory before the recording: %.1f MiB\n", before / 1024.0);
  for (const auto& [s, kib] : samples) std::printf("  after %3.0f s: %.1f MiB\n", s, kib / 1024.0);
  std::printf("peak resident memory: %.1f MiB\n", r.peak_rss_kib / 1024.0);
  std::printf("frames reached the encoder: %llu, encoded: %llu (%llu dropped by its real-time input), "
              "%.0f expected in %.2f s\n",
              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.file.frames),
              static_cast<unsigned long long>(r.sent > r.file.frames ? r.sent - r.file.frames : 0),
              60.0 * r.file.duration, r.file.duration);
  std::printf("CPU: %.1f s for %llu frames\n", r.cpu, static_cast<unsigned long long>(r.file.frames));
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return 0;
}
