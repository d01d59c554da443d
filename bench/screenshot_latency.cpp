// Screenshot path figures, under a running X server (1920 x 1080, or any
// size: the step is the whole screen) with a window manager:
//  - press to "converted": from the press reaching the press handler to the
//    step's `step_updated`, for a screen recording, median of 20 presses,
//    with libwebp's default effort and with the step images' own, side by side;
//  - the same frame encoded by libwebp's own `cwebp -lossless` and
//    `cwebp -lossless -z <level>`, as ratios;
//  - the two parts a press does under the maker lock, measured apart: the
//    copy of the newest frame and the whole press handling;
//  - from the start of a recording to its first frame held, the moment from
//    which presses make steps.
// Goals: press to "converted" at most half of libwebp's default effort's
// and at most 0.45x `cwebp -lossless`'s wall time, with step files at most
// 5 % larger.
// Usage: DISPLAY=:N bench_screenshot_latency

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "capture/events.h"
#include "framework/app.h"
#include "platform/capture_library.h"
#include "platform/x11/connection.h"
#include "capture/list_targets.h"
#include "capture/screenshot/screenshot.h"
#include "capture/screenshot/maker.h"
#include "capture/webp_effort.h"
#include "goals.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace ss = zembro_lib::services::screenshot;
namespace x11 = zembro_lib::platform::x11;
namespace we = zembro_lib::services::webp_effort;

constexpr int presses = 20;
constexpr const char* kBench = "bench_screenshot_latency";
using bench_goals::cannot_measure;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Something like a desktop: a gradient, windows with title bars, and rows of
// small glyph-like marks standing in for text, so the encoder has real work.
std::vector<std::uint8_t> desktop_pixels(std::uint16_t screen_w, std::uint16_t screen_h) {
  std::vector<std::uint8_t> bgrx(std::size_t(screen_w) * screen_h * 4);
  auto put = [&](int x, int y, std::uint32_t rgb) {
    auto* p = bgrx.data() + (std::size_t(y) * screen_w + x) * 4;
    p[0] = rgb & 0xff, p[1] = (rgb >> 8) & 0xff, p[2] = (rgb >> 16) & 0xff, p[3] = 0;
  };
  for (int y = 0; y < screen_h; ++y)
    for (int x = 0; x < screen_w; ++x) put(x, y, (std::uint32_t(40 + y / 8) << 16) | (std::uint32_t(60 + x / 16) << 8) | 140);
  std::mt19937 rng(7);
  struct Box {
    int x, y, w, h;
  };
  const Box windows[] = {{60, 50, 900, 620}, {700, 300, 1000, 680}, {1200, 80, 640, 420}, {150, 700, 600, 330}};
  for (Box b : windows) {
    b.w = std::min(b.w, screen_w - b.x), b.h = std::min(b.h, screen_h - b.y);  // a smaller screen cuts them
    if (b.w <= 32 || b.h <= 60) continue;
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) put(x, y, y < b.y + 28 ? 0x3c3f41 : 0xf4f4f4);
    for (int line = b.y + 44; line + 10 < b.y + b.h; line += 18)
      for (int x = b.x + 16; x < b.x + b.w - 16;) {
        const int word = 3 + int(rng() % 9);
        for (int c = 0; c < word && x + 6 < b.x + b.w - 16; ++c, x += 7)
          for (int dy = 0; dy < 10; ++dy)
            for (int dx = 0; dx < 6; ++dx)
              if (rng() % 3 == 0) put(x + dx, line + dy, 0x202020 + (rng() % 4) * 0x101010);
        x += 7;
      }
  }
  return bgrx;
}

// An override-redirect window over the whole screen showing the image.
xcb_window_t show_desktop(const x11::Connection& c) {
  const std::uint16_t screen_w = c.screen()->width_in_pixels, screen_h = c.screen()->height_in_pixels;
  const xcb_window_t w = xcb_generate_id(c.get());
  const std::uint32_t values[] = {0, 1};
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, c.root(), 0, 0, screen_w, screen_h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, c.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c.get(), w);
  const xcb_gcontext_t gc = xcb_generate_id(c.get());
  xcb_create_gc(c.get(), gc, w, 0, nullptr);
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  std::this_thread::sleep_for(200ms);
  const auto pixels = desktop_pixels(screen_w, screen_h);
  for (int y = 0; y < screen_h; y += 60) {
    const auto rows = static_cast<std::uint16_t>(std::min(60, screen_h - y));
    xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, screen_w, rows, 0, std::int16_t(y), 0, 24,
                  std::uint32_t(screen_w) * rows * 4, pixels.data() + std::size_t(y) * screen_w * 4);
  }
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  return w;
}

// The moments at which each step's `step_updated` arrived.
struct Converted {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::uint32_t, Clock::time_point> at;

  bool wait(std::uint32_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return at.count(n) > 0; });
  }
  // Steps made outside a recording take their numbers from where the last
  // recording left the one step counter: waits for the `count`-th of them.
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return at.size() >= count; });
  }
};

void write_pam(const fs::path& path, const zembro_lib::platform::RgbaFrame& f) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << f.width << "\nHEIGHT " << f.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(f.pixels.data()), std::streamsize(f.pixels.size()));
}

// Runs cwebp; answers its wall time and the encode time it reports itself.
std::pair<double, double> run_cwebp(const fs::path& in, const fs::path& out, const char* level) {
  const fs::path report = out.string() + ".txt";
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    if (level)
      execlp("cwebp", "cwebp", "-lossless", "-z", level, "-v", in.c_str(), "-o", out.c_str(), nullptr);
    else
      execlp("cwebp", "cwebp", "-lossless", "-v", in.c_str(), "-o", out.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double wall = ms(Clock::now() - t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  std::ifstream text(report);
  std::string line;
  double encode = -1;
  while (std::getline(text, line))
    if (auto at = line.find("Time to encode picture:"); at != std::string::npos)
      encode = std::atof(line.c_str() + at + 23) * 1000;
  return {wall, encode};
}

}  // namespace

int main() {
  auto opened = x11::Connection::open();
  if (!opened) cannot_measure(kBench, "connecting to the X server", opened.error());
  x11::Connection& c = *opened.value();
  show_desktop(c);

  char pattern[] = "/tmp/quorvel-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::setenv("XDG_CACHE_HOME", root.c_str(), 1);
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-bench";
  const auto app = framework::App::headless(context);

  auto converted = std::make_shared<Converted>();
  zembro_lib::events::set_emitter([converted](const std::string& event, const nlohmann::json& payload) {
    if (event != "step_updated") return;
    const auto n = nlohmann::json::parse(payload.get<std::string>())["step_num"].get<std::uint32_t>();
    std::lock_guard lock(converted->mutex);
    converted->at[n] = Clock::now();
    converted->arrived.notify_all();
  });

  auto& capture = zembro_lib::platform::capture_library();
  const auto monitors = capture.monitors();
  if (!monitors || monitors->empty()) cannot_measure(kBench, "listing the screens", "no screen listed");
  const auto screen = monitors->front();
  const auto captured = capture.capture_monitor(screen.id);
  if (!captured) cannot_measure(kBench, "an image of screen " + std::to_string(screen.id), captured.error());
  const auto* frame = &captured.value();

  // The log lines go to standard output as in the program; keep them out of
  // the figures.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  dup2(null, 1);

  // One recording per setting; the second replaces the first one's files.
  // Each presses once the path holds its first frame, timed from the start.
  std::vector<double> first_frame;
  const auto recording = [&](we::LosslessEffort effort, std::vector<double>& latency, std::vector<double>& handler) {
    we::set_effort_for(we::ImageUse::StepImage, effort);
    {
      std::lock_guard lock(converted->mutex);
      converted->at.clear();
    }
    const auto started = Clock::now();
    ss::start(app, 0, screen.id);
    bench_goals::wait_for(kBench, "the screenshot path's first frame", 30s, ss::has_frame);
    first_frame.push_back(ms(Clock::now() - started));
    for (int i = 0; i < presses; ++i) {
      const auto t0 = Clock::now();
      ss::clicked(100 + i * 40, 200 + i * 20);
      handler.push_back(ms(Clock::now() - t0));
      if (!converted->wait(std::uint32_t(i)))
        cannot_measure(kBench, "press " + std::to_string(i), "its step was not converted within 10 s");
      latency.push_back(ms(converted->at[std::uint32_t(i)] - t0));
      std::this_thread::sleep_for(300ms);  // a new frame between presses, as in use
    }
    ss::stop();
    if (!converted->wait(std::uint32_t(presses)))  // the last step
      cannot_measure(kBench, "the last step at stop", "it was not converted within 10 s");
    return fs::file_size(root / "quorvel-bench" / "zarn" / "0.webp");
  };
  const auto in_use = we::effort_for(we::ImageUse::StepImage);
  std::vector<double> default_latency, default_handler, latency, handler;
  const auto default_size = recording(we::library_default, default_latency, default_handler);
  const auto step_size = recording(in_use, latency, handler);

  // The copy of the newest frame, on its own.
  std::vector<double> copies;
  for (int i = 0; i < presses; ++i) {
    const auto t0 = Clock::now();
    auto copy = *frame;
    copies.push_back(ms(Clock::now() - t0));
    if (copy.pixels.size() != frame->pixels.size()) cannot_measure(kBench, "the frame copy", "a short copy");
  }

  // The whole press handling on a maker of its own, without the log's
  // first line and the holder, to see what the maker lock covers.
  {
    std::lock_guard lock(converted->mutex);
    converted->at.clear();
  }
  ss::ScreenshotsMaker maker(app);
  maker.is_recording->set(true);
  maker.last_screenshot->set(std::make_shared<const zembro_lib::platform::RgbaFrame>(*frame));
  maker.target_id->set(screen.id);
  std::vector<double> under_lock;
  for (int i = 0; i < presses; ++i) {
    const auto t0 = Clock::now();
    maker.clicked(ss::Point{300, 300});
    under_lock.push_back(ms(Clock::now() - t0));
    if (!converted->wait_for_count(std::size_t(i) + 1))  // no encoder running beside the next press
      cannot_measure(kBench, "press " + std::to_string(i) + " on a maker of its own", "no step within 10 s");
  }

  // The step thread's encoder on the same frame, in this process.
  std::vector<double> encodes;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    if (auto webp = zembro_lib::services::list_targets::encode_webp_lossless(*frame, in_use); !webp)
      cannot_measure(kBench, "the step's encoder", webp.error());
    encodes.push_back(ms(Clock::now() - t0));
  }

  const fs::path pam = root / "frame.pam", out = root / "frame.webp";
  write_pam(pam, *frame);
  struct Cwebp {
    const char* level;  // nullptr: libwebp's default
    double wall = 0, encode = 0;
    std::uintmax_t size = 0;
  };
  std::vector<Cwebp> cwebps{{nullptr}, {"0"}, {"1"}, {"2"}, {"3"}, {"6"}};
  for (auto& cw : cwebps) {
    std::vector<double> wall_ms, encode_ms;
    for (int i = 0; i < 5; ++i) {
      const auto [wall, encode] = run_cwebp(pam, out, cw.level);
      if (wall < 0) cannot_measure(kBench, "cwebp", "it failed or is not installed");
      wall_ms.push_back(wall);
      encode_ms.push_back(encode);
    }
    cw.wall = median(wall_ms), cw.encode = median(encode_ms), cw.size = fs::file_size(out);
  }
  std::this_thread::sleep_for(500ms);

  std::fflush(stdout);
  dup2(saved_stdout, 1);
  std::printf("screen target %ux%u pixels, %d presses\n", frame->width, frame->height, presses);
  const auto spread = [](const std::vector<double>& v) {
    return std::to_string(int(*std::min_element(v.begin(), v.end()))) + "-" +
           std::to_string(int(*std::max_element(v.begin(), v.end())));
  };
  std::printf("press to \"converted\", median:    default m4 q75: %.1f ms (%s), in use m%d q%d t%d: %.1f ms (%s), "
              "ratio %.2fx\n",
              median(default_latency), spread(default_latency).c_str(), in_use.method, in_use.quality,
              in_use.thread_level, median(latency), spread(latency).c_str(), median(latency) / median(default_latency));
  std::printf("start to first frame held:        %.1f ms, %.1f ms (presses before it make no step)\n",
              first_frame[0], first_frame[1]);
  std::printf("step file sizes:                  default %ju bytes, in use %ju bytes (%.3fx)\n",
              std::uintmax_t(default_size), std::uintmax_t(step_size), double(step_size) / double(default_size));
  for (const auto& cw : cwebps)
    std::printf("cwebp -lossless%-6s same frame:  %6.1f ms wall, %6.1f ms encode, %8ju bytes; press to \"converted\" "
                "in use / its wall %.2fx, / its encode %.2fx\n",
                cw.level ? (std::string(" -z ") + cw.level).c_str() : "", cw.wall, cw.encode, cw.size,
                median(latency) / cw.wall, median(latency) / cw.encode);
  std::printf("the step's encoder alone:         median %.1f ms (libwebp in this process)\n", median(encodes));
  std::printf("under the maker lock:             median %.2f ms per press (press handler %.2f ms)\n",
              median(under_lock), median(handler));
  std::printf("  of which the frame copy:        median %.2f ms (%.1f MB)\n", median(copies),
              double(frame->pixels.size()) / 1e6);
  const double latency_ratio = median(latency) / median(default_latency);
  const double size_ratio = double(step_size) / double(default_size);
  bench_goals::goal("press to \"converted\" at most 0.50x libwebp's default effort's",
                    bench_goals::text("%.2fx", latency_ratio), latency_ratio <= 0.5);
  bench_goals::goal("step files at most 1.05x libwebp's default effort's", bench_goals::text("%.3fx", size_ratio),
                    size_ratio <= 1.05);
  // The anchor a user compares with: libwebp's own tool on the same frame.
  const double cwebp_ratio = median(latency) / cwebps.front().wall;
  bench_goals::goal(bench_goals::text("press to \"converted\" at most 0.45x cwebp -lossless's wall time (%ux%u)",
                                      frame->width, frame->height),
                    bench_goals::text("%.2fx", cwebp_ratio), cwebp_ratio <= 0.45);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
