// The default window icon: a blue rounded square with a white ring around a
// white dot, drawn once with 4 x 4 supersampling for smooth edges.

#include <algorithm>
#include <cmath>

#include "context/context.h"

namespace zembro_lib::context {
namespace {

constexpr int kSize = 32;

// Coverage of one sample point by each shape.
bool in_rounded_square(double x, double y) {
  constexpr double radius = 7.0;
  const double cx = std::clamp(x, radius, kSize - radius);
  const double cy = std::clamp(y, radius, kSize - radius);
  return std::hypot(x - cx, y - cy) <= radius;
}

}  // namespace

framework::Icon default_window_icon() {
  framework::Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  constexpr int kSamples = 4;
  constexpr double blue[3] = {0x3B, 0x82, 0xF6};
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double square = 0, white = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          if (!in_rounded_square(x, y)) continue;
          square += 1;
          const double r = std::hypot(x - kSize / 2.0, y - kSize / 2.0);
          if (r <= 6.0 || (r >= 9.0 && r <= 10.5)) white += 1;  // dot, then ring
        }
      }
      const double n = kSamples * kSamples;
      const double alpha = square / n;
      const double w = square > 0 ? white / square : 0;
      std::uint8_t* p = &icon.rgba[(py * kSize + px) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(blue[c] * (1 - w) + 255 * w));
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return icon;
}

}  // namespace zembro_lib::context
