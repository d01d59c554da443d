#include "platform/capture_stream.h"

#include <algorithm>

#include "utils/text.h"

namespace zembro_lib::platform {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string debug_text(const CaptureArea& a) {
  return "Area { origin: Point { x: " + utils::text::debug_float(a.x) + ", y: " + utils::text::debug_float(a.y) +
         " }, size: Size { width: " + utils::text::debug_float(a.width) + ", height: " + utils::text::debug_float(a.height) + " } }";
}

std::string debug_text(const CaptureOptions& o) {
  // An empty exclusion list prints as None, the same as no list, never as Some([]).
  std::string excluded = "None";
  if (!o.excluded_targets.empty()) {
    excluded = "Some([";
    for (std::size_t i = 0; i < o.excluded_targets.size(); ++i)
      excluded += (i ? ", " : "") + std::to_string(o.excluded_targets[i]);
    excluded += "])";
  }
  return "Options { fps: " + std::to_string(o.fps) + ", show_cursor: " + flag(o.show_cursor) +
         ", show_highlight: " + flag(o.show_highlight) +
         ", target: " + (o.target ? "Some(" + std::to_string(*o.target) + ")" : std::string("None")) +
         ", crop_area: " + (o.crop_area ? "Some(" + debug_text(*o.crop_area) + ")" : std::string("None")) +
         ", output_type: " + (o.output_bgra ? "BGRAFrame" : "Other") +
         ", output_resolution: " + (o.output_as_captured ? "Captured" : "Preset") +
         ", excluded_targets: " + excluded + " }";
}

// Renders capture areas and options as log text in the bracketed debug form the header shows, and
// turns crop sizes in points into even pixel sizes.
std::pair<std::uint32_t, std::uint32_t> frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t scale) {
  const auto side = [scale](std::uint32_t points) {
    // Adding the low bit rounds an odd side up to even: 7 points become 8, while 8 stays 8.
    const std::uint64_t even_points = std::uint64_t(points) + (points & 1u);
    const std::uint64_t pixels = even_points * scale;
    // The 64-bit product cannot overflow. It is clamped to 0xffffffff and its low bit cleared, so
    // with scale 2 a 7-point side gives 16 pixels, a clamped side gives 4294967294, and scale 0
    // gives 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pixels, 0xffffffffu) & ~std::uint64_t{1});
  };
  return {side(width), side(height)};
}

}  // namespace zembro_lib::platform
