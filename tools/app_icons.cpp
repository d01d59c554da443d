// app_icons <folder> <name> <size>...
//
// Writes the program's artwork as <folder>/<size>x<size>/apps/<name>.png for
// each size: the hicolor icon theme's layout, for the application folder.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "context/program_context.h"
#include "framework/assets/png.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: app_icons <folder> <name> <size>...\n");
    return 2;
  }
  try {
    for (int i = 3; i < argc; ++i) {
      const int size = std::stoi(argv[i]);
      if (size < 16 || size > 1024) throw std::invalid_argument(std::string("unsupported icon size ") + argv[i]);
      const auto size_text = std::to_string(size);
      const auto folder = std::filesystem::path(argv[1]) / (size_text + "x" + size_text) / "apps";
      std::filesystem::create_directories(folder);
      const auto icon = zembro_lib::context::window_icon(size);
      framework::write_png(folder / (std::string(argv[2]) + ".png"), size, size, icon.rgba);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "app_icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
