#include "capture/ffmpeg_library.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "framework/log.h"

namespace zembro_lib::capture::ffmpeg {
namespace {

// The libraries of the major versions the headers describe.
std::string soname(const char* name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); }

std::optional<Api> open_all() {
  Api api;
  std::string missing;
  const auto open = [&](const char* name, int major) -> void* {
    const std::string file = soname(name, major);
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && missing.empty()) missing = dlerror();
    return library;
  };
  const auto find = [&](void* library, const char* symbol, auto& pointer) {
    if (!library) return;
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library, symbol));
    if (!pointer && missing.empty()) missing = std::string(symbol) + " not found";
  };
#define QUORVEL_FFMPEG_FIND(name) find(library, #name, api.name);
  {
    void* library = open("avutil", LIBAVUTIL_VERSION_MAJOR);
    QUORVEL_FFMPEG_AVUTIL(QUORVEL_FFMPEG_FIND)
  }
  {
    void* library = open("swscale", LIBSWSCALE_VERSION_MAJOR);
    QUORVEL_FFMPEG_SWSCALE(QUORVEL_FFMPEG_FIND)
  }
  {
    void* library = open("avcodec", LIBAVCODEC_VERSION_MAJOR);
    QUORVEL_FFMPEG_AVCODEC(QUORVEL_FFMPEG_FIND)
  }
  {
    void* library = open("avformat", LIBAVFORMAT_VERSION_MAJOR);
    QUORVEL_FFMPEG_AVFORMAT(QUORVEL_FFMPEG_FIND)
  }
#undef QUORVEL_FFMPEG_FIND
  if (!missing.empty()) {
    framework::log::get("zembro_lib::capture::ffmpeg")->error("FFmpeg cannot be used: {}", missing);
    return std::nullopt;
  }
  return api;
}

}  // namespace

const Api* api() {
  // The libraries stay open for the life of the process.
  static const std::optional<Api> opened = open_all();
  return opened ? &*opened : nullptr;
}

}  // namespace zembro_lib::capture::ffmpeg
