/*
 * Checks that the buffer holds exactly width × height × 4 bytes, wraps it as an 8-bit RGB pixbuf
 * with alpha, and saves it as PNG, turning any failure into std::runtime_error with the file's
 * name.
 */
#include "framework/assets/png.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>
#include <string>

namespace framework {

void write_png(const std::filesystem::path& file, int width, int height, std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    throw std::runtime_error("the image for " + file.string() + " has the wrong size");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                               nullptr, nullptr);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  // Released before the check, so the failure path, which throws, does not leak it.
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error(file.string() + " could not be written: " + message);
  }
}

}  // namespace framework
