#pragma once
// Shared parts of the video benchmarks: a scrolling page on the screen (in
// a child process, so its cost is not counted), one recording of the whole
// screen through the video path with a real scroll to switch it to video,
// and the figures read back from the file.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "capture/events.h"
#include "framework/app.h"
#include "framework/log.h"
#include "platform/capture_library.h"
#include "platform/x11/connection.h"
#include "support/x_connection.h"
#include "capture/video/capture.h"
#include "capture/video/encoder_slots.h"
#include "capture/video/video_memory.h"
#include "goals.h"

extern char** environ;

namespace video_bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace x11 = zembro_lib::platform::x11;
namespace capture = zembro_lib::recorder::capture;

inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// User and system time of another process, from /proc (clock ticks).
inline double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The X server's process, from the display's lock file.
inline pid_t x_server_pid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || display[0] != ':') return 0;
  std::ifstream lock("/tmp/.X" + std::string(display + 1).substr(0, std::string(display + 1).find('.')) + "-lock");
  long pid = 0;
  lock >> pid;
  return static_cast<pid_t>(pid);
}

// A memory figure ("VmHWM", "VmRSS") of /proc/<process>/status in KiB; 0
// when the process or the field is missing.
inline long status_kib(const std::string& process, const std::string& field) {
  std::ifstream in("/proc/" + process + "/status");
  const std::string key = field + ":";
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return 0;
}
inline long peak_rss_kib() { return status_kib("self", "VmHWM"); }
inline long rss_kib() { return status_kib("self", "VmRSS"); }

// A page of text-like lines and coloured blocks, scrolled by 6 pixels per
// frame at 60 frames per second, covering the whole screen. Runs until killed.
[[noreturn]] inline void animate() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with the bench, however that ends
  const auto own_c = test_support::open_x_connection();
  x11::Connection& c = *own_c;
  const std::uint16_t w = c.screen()->width_in_pixels, h = c.screen()->height_in_pixels;
  const xcb_window_t window = xcb_generate_id(c.get());
  const std::uint32_t values[] = {c.screen()->white_pixel, 1};
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, c.root(), 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    c.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  const xcb_pixmap_t page = xcb_generate_id(c.get());
  xcb_create_pixmap(c.get(), c.screen()->root_depth, page, window, w, std::uint16_t(h * 2));
  const xcb_gcontext_t gc = xcb_generate_id(c.get());
  xcb_create_gc(c.get(), gc, window, 0, nullptr);

  std::mt19937 random(7);
  std::vector<std::uint32_t> rows(std::size_t(w) * 32);
  for (int top = 0; top < h * 2; top += 32) {
    for (int y = 0; y < 32; ++y) {
      const int line = (top + y) / 24;
      std::uint32_t* row = &rows[std::size_t(y) * w];
      std::fill(row, row + w, 0xffffffu);
      if ((top + y) % 24 < 14) {  // a line of "words"
        std::mt19937 words(line);
        for (int x = 40; x < w - 40;) {
          const int len = 20 + int(words() % 90);
          const std::uint32_t ink = line % 17 == 0 ? 0x2060c0u : 0x202020u;
          for (int i = x; i < std::min(x + len, w - 40); ++i) row[i] = (random() % 8 == 0) ? 0x606060u : ink;
          x += len + 12;
        }
      }
      if (line % 11 == 5)  // a picture now and then
        for (int x = w / 2; x < w / 2 + 500; ++x) row[x] = 0xff0000u * ((x / 40 + line) % 3 == 0) + 0x00a040u;
    }
    xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, page, gc, w, 32, 0, std::int16_t(top), 0,
                  c.screen()->root_depth, std::uint32_t(rows.size() * 4), reinterpret_cast<std::uint8_t*>(rows.data()));
  }
  xcb_map_window(c.get(), window);
  xcb_flush(c.get());
  auto next = Clock::now();
  for (int offset = 0;; offset = (offset + 6) % h) {
    xcb_copy_area(c.get(), page, window, gc, 0, std::int16_t(offset), 0, 0, w, h);
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    if (c.broken()) std::exit(0);  // the X server has gone
    next += 16667us;
    std::this_thread::sleep_until(next);
  }
}

// This program again with "--animate", in the background.
class Animation {
 public:
  Animation() {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), flag = "--animate";
    char* argv[] = {self.data(), flag.data(), nullptr};
    if (const int error = posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, environ); error != 0)
      bench_goals::cannot_measure("a video bench", "starting the scrolling page", std::strerror(error));
    std::this_thread::sleep_for(1500ms);  // the page is drawn and scrolling
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = 0;
      bench_goals::cannot_measure("a video bench", "the scrolling page", "it ended at once (no X connection?)");
    }
  }
  ~Animation() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

// Counts the frame loop's sends and the encoder's receipts, and keeps the
// console quiet while the recording runs.
struct Counters {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> captured{0};      // frames the capture stream delivered
  std::atomic<std::uint64_t> not_captured{0};  // frame times it missed or had no free buffer for
  std::atomic<std::uint64_t> let_go{0};        // frames the encoder thread neither encoded nor kept
  std::atomic<bool> stopped{false};
};

// The first number in `text` after `prefix`, 0 without one.
inline std::uint64_t number_after(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + prefix.size(), nullptr, 10);
}

struct Probe {
  std::uint64_t frames = 0;
  double duration = 0;
  double bit_rate = 0;
};

struct RecordingFigures {
  std::uint64_t captured = 0;      // frames the capture stream delivered to the frame loop
  std::uint64_t not_captured = 0;  // frame times it missed, or had no free buffer for
  std::uint64_t sent = 0;  // frames the loop handed to the encoder
  std::uint64_t let_go = 0;  // of those, neither encoded nor kept while the encoder was behind
  double cpu = 0;          // this process, start to end of encoding
  double server_cpu = 0;   // the X server over the same time
  long peak_rss_kib = 0;
  long rss_before_kib = 0;  // resident before the recording started
  // At the highest resident size sampled (every 20 ms): what waited for the
  // encoders and what the open encoders were counted at.
  long sampled_peak_kib = 0;
  std::size_t held_at_peak = 0, encoders_at_peak = 0;
  std::size_t held_most = 0;  // the most that ever waited for the encoders
  Probe file;              // the step's video
};

inline Probe probe(const std::string& file) {
  const std::string command = "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                              "stream=nb_read_packets -show_entries format=duration,bit_rate -of json '" + file + "'";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
  }
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return {};
  return {std::stoull(json["streams"][0].value("nb_read_packets", "0")),
          std::stod(json["format"].value("duration", "0")), std::stod(json["format"].value("bit_rate", "0"))};
}

// Redirects standard output (the log's console copy) to /dev/null for the
// life of the object.
class QuietConsole {
 public:
  QuietConsole() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// One recording of the main screen through the video path: started, put in
// video mode with a real scroll over the screen, kept for `seconds`, stopped;
// returns once every encoder has finished. `sample` is called once a second.
inline RecordingFigures record_screen(const std::filesystem::path& cache, double seconds,
                                      const std::function<void(double)>& sample = nullptr) {
  RecordingFigures out;
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-bench";
  const framework::App app = framework::App::headless(context);
  const auto folder = cache / "quorvel-bench" / "zarn";
  std::filesystem::create_directories(folder);

  auto monitors = zembro_lib::platform::capture_library().monitors();
  if (!monitors || monitors->empty()) bench_goals::cannot_measure("a video bench", "listing the screens", "none listed");
  const std::uint32_t screen = monitors->front().id;

  auto counters = std::make_shared<Counters>();
  framework::log::forward_to([counters](const std::string& message, int) {
    if (message.starts_with("Sent frame to encoder thread")) ++counters->sent;
    if (message.starts_with("Capture stream: ")) {
      counters->captured = number_after(message, "Capture stream: ");
      counters->not_captured = number_after(message, "delivered, ");
    }
    if (message.starts_with("Video of step ")) counters->let_go += number_after(message, ": ");
    if (message == ">>> Recording stopped") counters->stopped = true;
  });
  zembro_lib::events::set_emitter([](const std::string&, const nlohmann::json&) {});

  const auto own_c = test_support::open_x_connection();
  x11::Connection& c = *own_c;
  const pid_t server = x_server_pid();
  const double cpu0 = cpu_seconds(), server0 = server ? process_cpu_seconds(server) : 0;
  out.rss_before_kib = rss_kib();
  auto& held = zembro_lib::recorder::video_memory::held_frames();
  held.reset_peak();
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      if (const long rss = rss_kib(); rss > out.sampled_peak_kib) {
        out.sampled_peak_kib = rss;
        out.held_at_peak = held.held();
        out.encoders_at_peak = capture::encoder_slots().open_bytes();
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  {
    QuietConsole quiet;
    capture::start(app, 0, screen);
    std::this_thread::sleep_for(500ms);  // the frame thread has opened step 0
    // A real scroll over the screen (XTEST button 5): step 0 becomes video.
    xcb_test_fake_input(c.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, c.root(), 960, 540, 0);
    xcb_test_fake_input(c.get(), XCB_BUTTON_PRESS, 5, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(c.get(), XCB_BUTTON_RELEASE, 5, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_flush(c.get());
    bench_goals::wait_for("a video bench", "the first frame of step 0's video at the encoder", 20s,
                          [&] { return counters->sent > 0; });
    const auto t0 = Clock::now();
    for (int s = 1; s <= int(seconds); ++s) {
      std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
      if (sample) sample(double(s));
    }
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
    capture::stop();
    bench_goals::wait_for("a video bench", "the end of the recording after its stop", 120s,
                          [&] { return counters->stopped.load(); });
    out.sent = counters->sent;
    out.captured = counters->captured;
    out.not_captured = counters->not_captured;
    out.let_go = counters->let_go;
  }
  sampling = false;
  sampler.join();
  out.held_most = held.peak();
  out.cpu = cpu_seconds() - cpu0;
  out.server_cpu = server ? process_cpu_seconds(server) - server0 : 0;
  out.peak_rss_kib = peak_rss_kib();
  framework::log::forward_to(nullptr);
  zembro_lib::events::set_emitter(nullptr);
  out.file = probe((folder / "0.mp4").string());
  if (out.file.frames == 0)
    bench_goals::cannot_measure("a video bench", "reading the step's video back",
                                "ffprobe found no frame in " + (folder / "0.mp4").string());
  return out;
}

}  // namespace video_bench
