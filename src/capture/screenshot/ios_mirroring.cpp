/*
 * Crops an iPhone Mirroring window image to its visible content. First a parallel pass clears dark
 * translucent pixels, which are the shadow. Then a serial pass finds the bounding box of the
 * pixels whose alpha is still nonzero, copies those rows out, and records how many pixels each
 * side lost.
 */
#include "capture/screenshot/ios_mirroring.h"

#include <algorithm>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace zembro_lib::services::screenshot {
namespace {

// Runs under the maker lock over a full-resolution window image, so the
// rows are spread over the worker pool.
void clear_shadow(platform::RgbaFrame& frame) {
  const std::size_t stride = frame.stride();
  std::uint8_t* pixels = frame.pixels.data();
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, frame.height), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t row = rows.begin(); row != rows.end(); ++row) {
      std::uint8_t* p = pixels + row * stride;
      for (std::uint32_t col = 0; col < frame.width; ++col, p += 4) {
        // Rec. 601 luma weights applied to the stored channel values.
        const float luminance = (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]);
        // Opaque and already transparent pixels are never changed, so dark opaque content stays
        // visible.
        if (luminance < 100.0f && p[3] != 0 && p[3] != 255) p[3] = 0;
      }
    }
  });
}

}  // namespace

utils::Result<MirroringCut> cut_ios_mirroring_screenshot(platform::RgbaFrame frame) {
  // A buffer too short for its stated size is reported as having no visible pixels, instead of
  // being read past its end.
  if (frame.pixels.size() < std::size_t(frame.width) * frame.height * 4) return utils::Error{no_visible_pixels_text};
  clear_shadow(frame);

  // The minimums start at the size and the maximums at 0, so the first visible pixel sets all
  // four.
  std::uint32_t min_col = frame.width, min_row = frame.height, max_col = 0, max_row = 0;
  bool found = false;
  const std::size_t stride = frame.stride();
  for (std::uint32_t row = 0; row < frame.height; ++row) {
    const std::uint8_t* p = frame.pixels.data() + row * stride;
    for (std::uint32_t col = 0; col < frame.width; ++col, p += 4) {
      if (p[3] == 0) continue;
      found = true;
      min_col = std::min(min_col, col);
      max_col = std::max(max_col, col);
      min_row = std::min(min_row, row);
      max_row = std::max(max_row, row);
    }
  }
  if (!found) return utils::Error{no_visible_pixels_text};

  MirroringCut cut;
  cut.frame.width = max_col - min_col + 1;
  cut.frame.height = max_row - min_row + 1;
  cut.frame.pixels.resize(std::size_t(cut.frame.width) * cut.frame.height * 4);
  for (std::uint32_t row = 0; row < cut.frame.height; ++row)
    std::memcpy(cut.frame.pixels.data() + row * cut.frame.stride(),
                frame.pixels.data() + (min_row + row) * stride + std::size_t(min_col) * 4, cut.frame.stride());
  cut.top = min_row;
  cut.left = min_col;
  // Example: width 100 with visible columns 10 to 89 gives left 10 and right 100 - 1 - 89 = 10.
  cut.right = frame.width - 1 - max_col;
  cut.bottom = frame.height - 1 - max_row;
  return cut;
}

}  // namespace zembro_lib::services::screenshot
