#pragma once
// The iPhone Mirroring window shows the phone inside a soft translucent
// shadow; its steps are cut down to the phone's content.

#include <cstdint>
#include <string_view>

#include "platform/rgba_frame.h"
#include "utils/result.h"

namespace zembro_lib::services::screenshot {

// The compact JSON text of the application path by which a window target is
// recognised as the iPhone Mirroring window.
inline constexpr std::string_view ios_mirroring_app_path = "\"/System/Applications/iPhone Mirroring.app\"";

inline constexpr const char* no_visible_pixels_text = "No non-transparent pixels found.";

// Margins removed by the cut, in frame pixels.
struct MirroringCut {
  platform::RgbaFrame frame;
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};

// Makes dark translucent pixels (luminance below 100, alpha neither 0 nor
// 255) fully transparent, then crops to the box of the pixels still visible.
// Error: no_visible_pixels_text.
utils::Result<MirroringCut> cut_ios_mirroring_screenshot(platform::RgbaFrame frame);

}  // namespace zembro_lib::services::screenshot
