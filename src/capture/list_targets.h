#pragma once
// The recordable windows and screens with their geometry and optional
// 400-pixel-wide previews, as the target picker shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/capture_library.h"
#include "platform/rgba_frame.h"
#include "capture/webp_effort.h"
#include "utils/result.h"

namespace zembro_lib::services::list_targets {

struct WindowDto {
  std::uint32_t id = 0;
  std::string app_name;
  std::string title;
  std::string current_monitor;  // display id in decimal
  std::uint32_t process_id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> preview;  // Base64 WebP, "" when it could not be made
};

struct ScreenDto {
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
  std::optional<std::string> preview;
};

nlohmann::json to_json(const WindowDto& window);
nlohmann::json to_json(const ScreenDto& screen);

// Windows a recording can aim at: on screen, layer 0, at least 301 x 301
// points, not minimised and not the program's own. Order follows completion.
std::vector<WindowDto> list_windows_os(bool with_preview);
// Bodies of the commands of the same names: JSON text of the lists.
std::string list_windows(bool with_preview);
std::string list_screens(std::optional<bool> with_preview);

inline constexpr std::uint32_t preview_width = 400;
// 400 pixels wide, height floor(H / W * 400) in 32-bit floats, saturated.
std::uint32_t preview_height(std::uint32_t width, std::uint32_t height);

// Lanczos3 on premultiplied alpha, lossless WebP, standard Base64.
// Errors: "Resizing failed: ..." or "WebP encoding failed: ...".
utils::Result<std::string> get_preview_b64(const platform::RgbaFrame& frame);
// The preview of a display's image, "" when it cannot be made.
std::string get_screen_preview(const platform::CaptureMonitor& monitor);

// The steps of get_preview_b64, for the screenshot path and the tests.
utils::Result<platform::RgbaFrame> resize_lanczos(const platform::RgbaFrame& frame, std::uint32_t width,
                                                  std::uint32_t height);
// Lossless with the pixels kept exactly (also under transparent ones).
utils::Result<std::vector<std::uint8_t>> encode_webp_lossless(const platform::RgbaFrame& frame,
                                                              webp_effort::LosslessEffort effort);
std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace zembro_lib::services::list_targets
