// What a thousand steps cost in memory: a screen recording through both
// paths, as the recording commands drive them, over a screen that changes
// ten times a second (every step image differs), with presses made
// through XTEST faster than step images are encoded. Prints the resident
// size (RSS) and proportional set size (PSS) of this process before the
// recording, its peak during it and after every step image is written.
// With "scroll", each press is followed by a scroll, so that every step has
// video frames and opens a video encoder.
// Needs an X server (DISPLAY).
// Usage: bench_step_memory [PRESSES [PER_SECOND [scroll]]]   (default 1000 at 20)

#include "capture/screenshot/screenshot.h"
#include "display/x_test_client.h"
#include "support/changing_screen.h"
#include "support/memory_sampler.h"
#include "utils/allocator.h"
#include "video_bench.h"

namespace {

using namespace video_bench;
namespace ss = zembro_lib::services::screenshot;
using test_support::megabytes;
constexpr const char* kBench = "bench_step_memory";

struct Steps {
  std::atomic<int> added{0};
  std::atomic<int> converted{0};
  std::atomic<bool> video_stopped{false};
  std::atomic<int> seen{0};  // presses the screenshot path was told of
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_step_memory needs an X server (DISPLAY)\n");
    return 1;
  }
  const int presses = argc > 1 ? std::atoi(argv[1]) : 1000;
  const double per_second = argc > 2 ? std::atof(argv[2]) : 20.0;
  const bool scroll = argc > 3 && std::string(argv[3]) == "scroll";
  zembro_lib::utils::allocator::tune_for_long_recordings();  // as the program does at start

  const auto cache = std::filesystem::temp_directory_path() / ("quorvel-step-memory-" + std::to_string(getpid()));
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-bench";
  const framework::App app = framework::App::headless(context);
  std::filesystem::create_directories(cache / "quorvel-bench" / "zarn");
  auto monitors = zembro_lib::platform::capture_library().monitors();
  if (!monitors || monitors->empty()) bench_goals::cannot_measure(kBench, "listing the screens", "none listed");
  const auto& screen = monitors->front();

  Steps steps;
  framework::log::forward_to([&](const std::string& message, int) {
    if (message == ">>> Recording stopped") steps.video_stopped = true;
    if (message.starts_with("[clicked] Clicked")) ++steps.seen;
  });
  zembro_lib::events::set_emitter([&](const std::string& name, const nlohmann::json& payload) {
    const auto record = nlohmann::json::parse(payload.get<std::string>(), nullptr, false);
    if (name == "step_added") ++steps.added;
    if (name == "step_updated" && record.value("screenshot_status", "") == "converted") ++steps.converted;
  });

  test_support::ChangingScreen page;
  test_x::Client input;
  test_support::MemorySampler sampler;
  long long rss_before = 0, pss_before = 0, peak = 0, rss_after = 0, pss_after = 0;
  double seconds_pressing = 0, seconds_to_last = 0;
  {
    QuietConsole quiet;
    ss::start(app, 0, screen.id);
    capture::start(app, 0, screen.id);
    bench_goals::wait_for(kBench, "the screenshot path's first frame", 30s, ss::has_frame);
    std::this_thread::sleep_for(1s);
    rss_before = test_support::rss_bytes();
    pss_before = test_support::pss_bytes();
    sampler.reset_peak();

    const auto t0 = Clock::now();
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
    for (int i = 0; i < presses; ++i) {
      std::this_thread::sleep_until(t0 + gap * i);
      input.move({100 + (i * 37) % int(screen.width - 200), 100 + (i * 53) % int(screen.height - 200)});
      input.click(1);
      if (scroll) input.click(5);
    }
    seconds_pressing = std::chrono::duration<double>(Clock::now() - t0).count();
    // Every press handled before the stop (the poller may lag behind them).
    bench_goals::wait_for(kBench, "every press at the screenshot path", 600s, [&] { return steps.seen >= presses; });
    ss::stop();
    capture::stop();
    bench_goals::wait_for(kBench, "the video path's end", 600s, [&] { return steps.video_stopped.load(); });
    bench_goals::wait_for(kBench, "every step image written", 600s, [&] { return steps.converted >= steps.added; });
    seconds_to_last = std::chrono::duration<double>(Clock::now() - t0).count();
    peak = sampler.peak();
    std::this_thread::sleep_for(2s);
    rss_after = test_support::rss_bytes();
    pss_after = test_support::pss_bytes();
  }
  framework::log::forward_to(nullptr);
  zembro_lib::events::set_emitter(nullptr);
  std::filesystem::remove_all(cache);

  std::printf("%d presses%s at %.0f a second on a %ux%u screen, both paths; %d seen, %d steps made, %d converted\n",
              presses, scroll ? ", each with a scroll," : "", per_second, screen.width, screen.height,
              steps.seen.load(), steps.added.load(), steps.converted.load());
  std::printf("pressing took %.1f s, the last image was written %.1f s after the first press\n", seconds_pressing,
              seconds_to_last);
  std::printf("%-28s %10s %10s\n", "this process, MB", "RSS", "PSS");
  std::printf("%-28s %10.0f %10.0f\n", "before the recording", megabytes(rss_before), megabytes(pss_before));
  std::printf("%-28s %10.0f %10s\n", "peak during it", megabytes(peak), "");
  std::printf("%-28s %10.0f %10.0f\n", "after, all steps written", megabytes(rss_after), megabytes(pss_after));
  const bool peak_met = peak < 1024LL * 1024 * 1024;
  const bool after_met = rss_after - rss_before < 100LL * 1024 * 1024;
  bench_goals::goal("peak under 1 GB", bench_goals::text("%.0f MB", megabytes(peak)), peak_met);
  bench_goals::goal("after within 100 MB of before", bench_goals::text("%+.0f MB", megabytes(rss_after - rss_before)),
                    after_met);
  bench_goals::goal("every press a step", bench_goals::text("%d steps of %d presses and the last", steps.added.load(),
                                                            presses),
                    steps.added == presses + 1);  // + the last step at stop
  return 0;
}
