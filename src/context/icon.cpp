// The program's artwork: a blue rounded square with a white ring around a
// white dot, drawn on a 32-unit grid at any pixel size with 4 x 4
// supersampling for smooth edges. The window icon and the desktop icons of
// the application folder both come from here.

#include <algorithm>
#include <cmath>

#include "context/program_context.h"

namespace zembro_lib::context {
namespace {

constexpr double kGrid = 32.0;

// Coverage of one sample point (in grid units) by the square.
bool in_rounded_square(double x, double y) {
  constexpr double radius = 7.0;
  const double cx = std::clamp(x, radius, kGrid - radius);
  const double cy = std::clamp(y, radius, kGrid - radius);
  return std::hypot(x - cx, y - cy) <= radius;
}

}  // namespace

framework::Icon window_icon(int size) {
  const auto n = static_cast<std::size_t>(size);
  framework::Icon icon{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size), std::vector<std::uint8_t>(n * n * 4)};
  constexpr int kSamples = 4;
  constexpr double blue[3] = {0x3B, 0x82, 0xF6};
  const double unit = kGrid / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double square = 0, white = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) * unit;
          const double y = (py + (sy + 0.5) / kSamples) * unit;
          if (!in_rounded_square(x, y)) continue;
          square += 1;
          const double r = std::hypot(x - kGrid / 2, y - kGrid / 2);
          if (r <= 6.0 || (r >= 9.0 && r <= 10.5)) white += 1;  // dot, then ring
        }
      }
      const double alpha = square / (kSamples * kSamples);
      const double w = square > 0 ? white / square : 0;
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(py) * n + static_cast<std::size_t>(px)) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(blue[c] * (1 - w) + 255 * w));
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return icon;
}

framework::Icon default_window_icon() { return window_icon(32); }

}  // namespace zembro_lib::context
