// The window list with previews over 12 real windows of 1280 x 800: the time
// of the whole pass and of the slowest single window's capture + preview,
// with libwebp's default effort and with the previews' own, side by side.
// Needs an X server with a window manager (DISPLAY); run it under taskset to
// see the pass on fewer cores. Goal: the whole pass at most a third of the
// default effort's (on 2 cores).

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include "platform/capture_library.h"
#include "platform/x11/connection.h"
#include "capture/list_targets.h"
#include "capture/webp_effort.h"
#include "goals.h"

namespace {

namespace x11 = zembro_lib::platform::x11;
namespace lt = zembro_lib::services::list_targets;
namespace we = zembro_lib::services::webp_effort;
using Clock = std::chrono::steady_clock;

constexpr int window_count = 12;
constexpr std::uint16_t width = 1280, height = 800;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Creates, names and maps one top-level window and returns its id; nothing is flushed here, so the
// caller must flush before the server acts on it. The title, class, pid and normal hints are what
// the window manager and the window list read from a client.
xcb_window_t make_window(x11::Connection& c, int index) {
  const xcb_window_t id = xcb_generate_id(c.get());
  const std::uint32_t background = 0x202020;
  // Windows are staggered 40 px across and 20 px down: index 3 sits at 140, 80 and index 11 at
  // 460, 240; the same x and y go into the size hints below.
  const auto x = static_cast<std::int16_t>(20 + index * 40), y = static_cast<std::int16_t>(20 + index * 20);
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, id, c.root(), x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    c.screen()->root_visual, XCB_CW_BACK_PIXEL, &background);
  const std::string title = "Bench window " + std::to_string(index);
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 8,
                      std::uint32_t(title.size()), title.data());
  const char wm_class[] = "bench\0QvBench";
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                      wm_class);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getppid());  // not ours, so it is listed
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, id, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_size_hints_t hints{};
  // The flag 1 marks position and size as user-specified in the hints, so the window manager is
  // asked for exactly the staggered layout.
  xcb_icccm_size_hints_set_position(&hints, 1, x, y);
  xcb_icccm_size_hints_set_size(&hints, 1, width, height);
  xcb_icccm_set_wm_normal_hints(c.get(), id, &hints);
  xcb_map_window(c.get(), id);
  return id;
}

// Something like an application window: a gradient title band, text-like
// rows of small dark marks on white, and a photo-like noisy panel.
void paint(x11::Connection& c, xcb_window_t window, int index) {
  const xcb_gcontext_t gc = xcb_generate_id(c.get());
  xcb_create_gc(c.get(), gc, window, 0, nullptr);
  // Painted in bands of 40 rows: one buffer of 1280 x 40 x 4 = 204800 bytes is filled and put per
  // band, so each window takes 800 / 40 = 20 PutImage requests.
  constexpr int band = 40;
  std::vector<std::uint8_t> rows(std::size_t(width) * band * 4);
  // The seed differs per window, so the noisy panels differ between windows, while every run
  // paints the same pixels.
  std::uint32_t seed = 12345u + std::uint32_t(index);
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int top = 0; top < height; top += band) {
    for (int y = 0; y < band; ++y) {
      const int row = top + y;
      for (int x = 0; x < width; ++x) {
        auto* p = &rows[(std::size_t(y) * width + x) * 4];  // B G R X
        std::uint8_t b = 255, g = 255, r = 255;
        // Rows 0 to 59 are the title band: blue rises from 120 at x = 0 to 219 at x = 1279 through
        // the integer x * 100 / width, and green from 60 to 119 with the row.
        if (row < 60) {
          b = std::uint8_t(120 + x * 100 / width), g = std::uint8_t(60 + row), r = 40;
        } else if (x >= 860 && row >= 100 && row < 520) {
          // Shifting by 26 keeps the top 6 bits of the 32-bit state, so each channel gets 0 to 63
          // of noise over its ramp in the panel at x 860 to 1279, rows 100 to 519.
          const auto n = next() >> 26;
          b = std::uint8_t(80 + n), g = std::uint8_t(100 + (x - 860) / 4 + n), r = std::uint8_t(row / 4 + n);
        } else if ((row - 60) % 24 < 14 && x >= 40 && x < 820 && ((x / 7) % 9) != 8 &&
                   (std::uint32_t(x / 2) * 2654435761u ^ std::uint32_t(row / 3) * 40503u) % 7 < 3) {
          // Text-like lines start at row 60, every 24 rows, with marks in their first 14 rows
          // between x 40 and 819; each ninth 7-px column stays blank as a gap, and of the rest
          // only pixels whose hash mod 7 is below 3 turn dark.
          b = g = r = 30;  // glyph strokes
        }
        // The fourth byte is padding and stays 0.
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
      }
    }
    // The band lands at rows top to top + 39; nothing is flushed per band, and main's round trip
    // after painting sends every band out.
    xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, band, 0, std::int16_t(top), 0,
                  c.screen()->root_depth, std::uint32_t(rows.size()), rows.data());
  }
  xcb_free_gc(c.get(), gc);
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_list_windows needs an X server with a window manager: set DISPLAY\n");
    return 1;
  }
  auto opened = x11::Connection::open();
  if (!opened) {
    std::fprintf(stderr, "bench_list_windows: %s (DISPLAY=%s)\n", opened.error().c_str(), std::getenv("DISPLAY"));
    return 1;
  }
  const std::unique_ptr<x11::Connection> c = std::move(opened).value();
  // First use redirects the windows, so what is painted below is kept.
  (void)zembro_lib::platform::capture_library().windows();

  std::vector<xcb_window_t> windows;
  for (int i = 0; i < window_count; ++i) windows.push_back(make_window(*c, i));
  xcb_flush(c->get());
  // Waits up to 10 s until every window is one of the window manager's clients and viewable, since
  // pixels drawn before that may not be kept; past the deadline it goes on, and the listed count
  // later shows any window that is missing.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const auto clients = x11::clients_front_to_back(*c);
    if (std::all_of(windows.begin(), windows.end(), [&](auto w) {
          return std::find(clients.begin(), clients.end(), w) != clients.end() && x11::viewable(*c, w);
        }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < window_count; ++i) paint(*c, windows[std::size_t(i)], i);
  // The GetInputFocus round trip returns only after the server has handled every PutImage before
  // it.
  free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // slowest, sum and capture_sum are in ms from the per-window loop; pass, best and worst are the
  // median, minimum and maximum of the runs; listed and text_size come from the last run only.
  struct Figures {
    double slowest = 0, sum = 0, capture_sum = 0, pass = 0, best = 0, worst = 0;
    std::size_t listed = 0, text_size = 0;
  };
  // The preview effort is set before any capture, so every preview in this call, in both loops, is
  // encoded with it.
  const auto measure = [&](we::LosslessEffort effort) -> Figures {
    we::set_effort_for(we::ImageUse::Preview, effort);
    Figures f;
    // The slowest single window, one after another: capture, resize, encode.
    for (auto w : windows) {
      const auto start = Clock::now();
      auto image = zembro_lib::platform::capture_library().capture_window(w);
      if (!image) {
        std::fprintf(stderr, "capture of window %u failed: %s\n", w, image.error().c_str());
        std::exit(1);
      }
      // captured is the capture alone and took adds resize, encode and Base64 from the same start,
      // so sum - capture_sum is the preview cost printed below.
      const double captured = ms_since(start);
      auto preview = lt::get_preview_b64(image.value());
      if (!preview) {
        std::fprintf(stderr, "preview failed: %s\n", preview.error().c_str());
        std::exit(1);
      }
      const double took = ms_since(start);
      f.slowest = std::max(f.slowest, took);
      f.sum += took;
      f.capture_sum += captured;
    }
    // The whole pass, as the command runs it.
    constexpr int runs = 5;
    std::vector<double> passes;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      const auto text = lt::list_windows(true);
      passes.push_back(ms_since(start));
      const auto list = nlohmann::json::parse(text);
      // listed is reset each run, so only the last run's count is kept; it counts only this
      // bench's windows whose preview text is not empty.
      f.listed = 0;
      for (const auto& item : list)
        if (std::find(windows.begin(), windows.end(), item["id"].get<std::uint32_t>()) != windows.end() &&
            !item["preview"].get<std::string>().empty())
          ++f.listed;
      f.text_size = text.size();
    }
    std::sort(passes.begin(), passes.end());
    // With 5 sorted runs, passes[2] is the median, front the best and back the worst.
    f.pass = passes[runs / 2], f.best = passes.front(), f.worst = passes.back();
    return f;
  };
  // What the pass costs besides the previews: the window list itself.
  std::vector<double> bare;
  // The list without previews, 5 runs; bare[2] is their median.
  for (int r = 0; r < 5; ++r) {
    const auto start = Clock::now();
    (void)lt::list_windows(false);
    bare.push_back(ms_since(start));
  }
  std::sort(bare.begin(), bare.end());
  // Read before measure runs: measure(library_default) sets the preview effort to the default, so
  // reading it afterwards would give the default; measure(in_use) then sets the original effort
  // again.
  const auto in_use = we::effort_for(we::ImageUse::Preview);
  const Figures before = measure(we::library_default), after = measure(in_use);

  std::printf("windows: %d of %ux%u, hardware threads: %u\n", window_count, width, height,
              std::thread::hardware_concurrency());
  std::printf("%-52s %12s %12s %7s\n", "", "default m4q75", "in use", "ratio");
  const auto row = [](const char* what, double a, double b) {
    // The ratio is b / a, and 0 when a is 0; with 600 ms by default and 180 ms in use it prints
    // 0.30x.
    std::printf("%-52s %12.1f %12.1f %6.2fx\n", what, a, b, a > 0 ? b / a : 0.0);
  };
  std::printf("%-52s %12s    m%d q%d t%d\n", "setting", "", in_use.method, in_use.quality, in_use.thread_level);
  row("listed with preview", double(before.listed), double(after.listed));
  row("list text (bytes)", double(before.text_size), double(after.text_size));
  row("slowest single window, capture + preview (ms)", before.slowest, after.slowest);
  row("all 12 one after another (ms)", before.sum, after.sum);
  row("  of which resize + encode + Base64 (ms)", before.sum - before.capture_sum, after.sum - after.capture_sum);
  row("whole pass list_windows(true), median of 5 (ms)", before.pass, after.pass);
  row("  best (ms)", before.best, after.best);
  row("  worst (ms)", before.worst, after.worst);
  std::printf("the list alone, list_windows(false): median %.1f ms\n", bare[2]);
  std::printf("pass / slowest single: %.2f default, %.2f in use\n", before.pass / before.slowest,
              after.pass / after.slowest);
  // The smaller count of the two runs, so a shortfall in either one stops the goal.
  const std::size_t listed = std::min(before.listed, after.listed);

  // The windows are destroyed before the goal check, so a cannot_measure exit leaves none behind.
  for (auto w : windows) xcb_destroy_window(c->get(), w);
  xcb_flush(c->get());
  if (listed != std::size_t(window_count))
    bench_goals::cannot_measure("bench_list_windows", "the window list",
                                bench_goals::text("%zu of the %d windows listed with a preview", listed, window_count));
  cpu_set_t cpus;
  // Cores come from the affinity mask, so under taskset -c 0,1 this is 2; it is 0 if the call
  // fails.
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  bench_goals::goal(bench_goals::text("12 previews on %d cores at most 0.33x the default effort's time", cores),
                    bench_goals::text("%.2fx", after.pass / before.pass), after.pass <= before.pass / 3);
  return 0;
}
