// What a paused recording costs: the processor time of this process and of
// the X server while a screen recording runs (both paths, as the recording
// commands drive them), and while it is paused, each over the same stretch,
// as a share of one core.
// Needs an X server (DISPLAY).
// Usage: bench_paused_recording [SECONDS]   (default 5 per stretch)

#include "capture/screenshot/screenshot.h"
#include "goals.h"
#include "video_bench.h"

namespace {

using namespace video_bench;

struct Share {
  double self = 0, server = 0;  // of one core
};

Share measure(double seconds, pid_t server) {
  const double cpu0 = cpu_seconds(), server0 = server ? process_cpu_seconds(server) : 0;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return {(cpu_seconds() - cpu0) / wall, server ? (process_cpu_seconds(server) - server0) / wall : 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_paused_recording needs an X server (DISPLAY)\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const auto cache = std::filesystem::temp_directory_path() / ("quorvel-pause-bench-" + std::to_string(getpid()));
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-bench";
  const framework::App app = framework::App::headless(context);
  std::filesystem::create_directories(cache / "quorvel-bench" / "zarn");
  auto monitors = zembro_lib::platform::capture_library().monitors();
  if (!monitors || monitors->empty())
    bench_goals::cannot_measure("bench_paused_recording", "listing the screens", "no screen listed");

  std::atomic<bool> opened{false}, stopped{false};
  framework::log::forward_to([&](const std::string& message, int) {
    if (message.starts_with("New step")) opened = true;
    if (message == ">>> Recording stopped") stopped = true;
  });
  zembro_lib::events::set_emitter([](const std::string&, const nlohmann::json&) {});
  const pid_t server = x_server_pid();
  Share recording, paused, resumed, both_paused;
  {
    QuietConsole quiet;
    namespace ss = zembro_lib::services::screenshot;
    capture::start(app, 0, monitors->front().id);
    bench_goals::wait_for("bench_paused_recording", "the video path's first step", 30s, [&] { return opened.load(); });
    recording = measure(seconds, server);
    capture::pause(true);
    std::this_thread::sleep_for(300ms);  // the frame in hand is handled
    paused = measure(seconds, server);
    capture::pause(false);
    resumed = measure(1.0, server);
    // As the pause command drives a recording: the screenshot path as well,
    // whose frame loop takes an image every 250 ms while recording.
    ss::start(app, 0, monitors->front().id);
    ss::pause(true);
    capture::pause(true);
    std::this_thread::sleep_for(300ms);
    both_paused = measure(seconds, server);
    ss::pause(false);
    capture::pause(false);
    ss::stop();
    capture::stop();
    bench_goals::wait_for("bench_paused_recording", "the end of the recording after its stop", 120s,
                          [&] { return stopped.load(); });
  }
  framework::log::forward_to(nullptr);
  zembro_lib::events::set_emitter(nullptr);
  std::filesystem::remove_all(cache);

  std::printf("screen recording of %ux%u, share of one core   %10s %10s\n", monitors->front().width,
              monitors->front().height, "program", "X server");
  const auto row = [](const char* what, const Share& s) {
    std::printf("%-41s %9.1f%% %9.1f%%\n", what, s.self * 100, s.server * 100);
  };
  row("video path recording (frames not encoded)", recording);
  row("video path paused", paused);
  row("video path resumed (1 s)", resumed);
  row("both paths paused", both_paused);
  bench_goals::goal("video path paused under 2% of a core", bench_goals::text("%.1f%%", paused.self * 100),
                    paused.self < 0.02);
  bench_goals::goal("both paths paused under 2% of a core", bench_goals::text("%.1f%%", both_paused.self * 100),
                    both_paused.self < 0.02);
  return 0;
}
