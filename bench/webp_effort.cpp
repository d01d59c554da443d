// Lossless WebP effort over a table of real frames (bench/frames.sh makes
// them): for the step images (the whole 1920 x 1080 frame) and the previews
// (the frame resized to 400 pixels wide), the encode time and the file size
// of each method and quality against libwebp's default, the trade-off curve
// (the settings no other beats in both), and whether the decoded pixels are
// the source's. The program's own settings are marked with "<- in use".
// Usage: bench_webp_effort FRAMES_DIR [--quick]   (--quick: fewer settings)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "capture/list_targets.h"
#include "capture/webp_effort.h"
#include "goals.h"

namespace {

namespace lt = zembro_lib::services::list_targets;
namespace we = zembro_lib::services::webp_effort;
using Clock = std::chrono::steady_clock;
using zembro_lib::platform::RgbaFrame;

struct Named {
  std::string name;
  RgbaFrame frame;
};

std::vector<Named> load(const std::filesystem::path& dir) {
  std::vector<Named> frames;
  for (const char* name : {"terminal", "web", "photo", "flat_ui"}) {
    std::ifstream in(dir / (std::string(name) + ".rgba"), std::ios::binary);
    RgbaFrame f;
    f.width = 1920, f.height = 1080;
    f.pixels.resize(std::size_t(f.width) * f.height * 4);
    if (!in.read(reinterpret_cast<char*>(f.pixels.data()), std::streamsize(f.pixels.size()))) {
      bench_goals::cannot_measure("bench_webp_effort", "reading " + (dir / name).string() + ".rgba",
                                  "missing or short (run bench/frames.sh)");
    }
    frames.push_back({name, std::move(f)});
  }
  return frames;
}

struct Measured {
  we::LosslessEffort effort;
  std::vector<double> ms;  // best of the runs, per frame
  std::vector<std::size_t> bytes;
  bool exact = true;
  double total_ms() const { return std::accumulate(ms.begin(), ms.end(), 0.0); }
  std::size_t total_bytes() const { return std::accumulate(bytes.begin(), bytes.end(), std::size_t{0}); }
};

bool decodes_to(const std::vector<std::uint8_t>& webp, const RgbaFrame& source) {
  int w = 0, h = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(webp.data(), webp.size(), &w, &h);
  const bool same = rgba && std::uint32_t(w) == source.width && std::uint32_t(h) == source.height &&
                    std::memcmp(rgba, source.pixels.data(), source.pixels.size()) == 0;
  WebPFree(rgba);
  return same;
}

Measured measure(const std::vector<Named>& frames, we::LosslessEffort effort, int runs) {
  Measured m{effort, {}, {}, true};
  for (const auto& f : frames) {
    double best = 1e300;
    std::vector<std::uint8_t> bytes;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      auto webp = lt::encode_webp_lossless(f.frame, effort);
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!webp) {
        bench_goals::cannot_measure("bench_webp_effort", "encoding " + f.name, webp.error());
      }
      bytes = std::move(webp).value();
    }
    m.ms.push_back(best);
    m.bytes.push_back(bytes.size());
    m.exact = m.exact && decodes_to(bytes, f.frame);
  }
  return m;
}

void print_row(const Measured& m, const Measured& base, bool in_use, bool on_curve) {
  std::printf("  m%d q%-3d t%d |", m.effort.method, m.effort.quality, m.effort.thread_level);
  for (std::size_t i = 0; i < m.ms.size(); ++i) std::printf(" %7.1f %8zu |", m.ms[i], m.bytes[i]);
  std::printf(" %8.1f %9zu | %5.2fx %6.3fx %s%s%s\n", m.total_ms(), m.total_bytes(), m.total_ms() / base.total_ms(),
              double(m.total_bytes()) / double(base.total_bytes()), m.exact ? "exact" : "NOT EXACT",
              on_curve ? "  curve" : "", in_use ? "  <- in use" : "");
}

// Settings over the frames of one use; prints them and whether the one in
// use meets the goal (time at most `time_goal` of the default's, size at most
// 1.05 of it).
void run_use(const char* title, const std::vector<Named>& frames, we::ImageUse use, double time_goal, bool quick,
             int runs) {
  std::vector<we::LosslessEffort> grid;
  // libwebp searches much harder above quality 25: the grid brackets that step.
  const std::vector<int> methods = quick ? std::vector<int>{0, 1, 2, 4} : std::vector<int>{0, 1, 2, 3, 4, 5};
  const std::vector<int> qualities = quick ? std::vector<int>{0, 25, 26, 75} : std::vector<int>{0, 10, 25, 26, 50, 75, 90};
  for (int method : methods)
    for (int quality : qualities) grid.push_back({method, quality, 0});
  const auto in_use = we::effort_for(use);
  if (std::find(grid.begin(), grid.end(), in_use) == grid.end()) grid.push_back(in_use);
  grid.push_back({in_use.method, in_use.quality, in_use.thread_level ? 0 : 1});

  const Measured base = measure(frames, we::library_default, runs);
  std::vector<Measured> all;
  for (const auto& e : grid) all.push_back(e == we::library_default ? base : measure(frames, e, runs));

  std::printf("\n%s: ms (best of %d) and bytes per frame, then in all, then against libwebp's default m4 q75\n", title,
              runs);
  std::printf("  setting    |");
  for (const auto& f : frames) std::printf(" %16s |", f.name.c_str());
  std::printf("    total ms     bytes |  time   size\n");
  bool goal = false;
  for (const auto& m : all) {
    const bool beaten = std::any_of(all.begin(), all.end(), [&](const Measured& o) {
      return &o != &m && o.total_ms() <= m.total_ms() && o.total_bytes() <= m.total_bytes() &&
             (o.total_ms() < m.total_ms() || o.total_bytes() < m.total_bytes());
    });
    const bool used = m.effort == in_use;
    print_row(m, base, used, !beaten);
    if (used)
      goal = m.exact && m.total_ms() <= time_goal * base.total_ms() && m.total_bytes() <= 1.05 * base.total_bytes();
  }
  for (const auto& m : all)
    if (m.effort == in_use)
      bench_goals::goal(bench_goals::text("%s in use m%d q%d t%d: time <= %.2fx, size <= 1.05x, exact", title,
                                          in_use.method, in_use.quality, in_use.thread_level, time_goal),
                        bench_goals::text("%.2fx, %.3fx, %s", m.total_ms() / base.total_ms(),
                                          double(m.total_bytes()) / double(base.total_bytes()),
                                          m.exact ? "exact" : "NOT exact"),
                        goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_webp_effort FRAMES_DIR [--quick]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  const auto frames = load(argv[1]);
  std::vector<Named> previews;
  for (const auto& f : frames) {
    auto small = lt::resize_lanczos(f.frame, lt::preview_width, lt::preview_height(f.frame.width, f.frame.height));
    if (!small) bench_goals::cannot_measure("bench_webp_effort", "the preview of " + f.name, small.error());
    previews.push_back({f.name, std::move(small).value()});
  }
  // Encode time is all of a preview's cost that the effort changes; a
  // step's press to "converted" also holds the copy and the file write.
  // Measured: the goals' lines say whether they are met.
  run_use("Step images 1920x1080", frames, we::ImageUse::StepImage, 0.40, quick, 3);
  run_use("Previews 400x225", previews, we::ImageUse::Preview, 1.0 / 3, quick, 7);
  return 0;
}
