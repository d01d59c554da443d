#pragma once
// An image of a window or a display: 8-bit RGBA, row by row without padding,
// in device pixels. Shared by the target previews, the step images and the
// video path.

#include <cstdint>
#include <vector>

namespace zembro_lib::platform {

struct RgbaFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, R G B A

  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

}  // namespace zembro_lib::platform
