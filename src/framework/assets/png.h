#pragma once
// PNG files from RGBA pixels (tray icons, the application folder's icons).

#include <cstdint>
#include <filesystem>
#include <span>

namespace framework {

// Rows from the top, 4 bytes a pixel. Throws std::runtime_error.
void write_png(const std::filesystem::path& file, int width, int height, std::span<const std::uint8_t> rgba);

}  // namespace framework
