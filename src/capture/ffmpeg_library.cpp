#include "capture/ffmpeg_library.h"

#include <optional>

#include "framework/log.h"
#include "utils/shared_library.h"

namespace zembro_lib::capture::ffmpeg {
namespace {

std::optional<Api> open_all() {
  Api api;
  utils::LibraryTable table;
#define QUORVEL_FFMPEG_FIND(name) table.find(#name, api.name);
  // The libraries of the major versions the headers describe.
  table.open(utils::soname("avutil", LIBAVUTIL_VERSION_MAJOR));
  QUORVEL_FFMPEG_AVUTIL(QUORVEL_FFMPEG_FIND)
  table.open(utils::soname("swscale", LIBSWSCALE_VERSION_MAJOR));
  QUORVEL_FFMPEG_SWSCALE(QUORVEL_FFMPEG_FIND)
  table.open(utils::soname("avcodec", LIBAVCODEC_VERSION_MAJOR));
  QUORVEL_FFMPEG_AVCODEC(QUORVEL_FFMPEG_FIND)
  table.open(utils::soname("avformat", LIBAVFORMAT_VERSION_MAJOR));
  QUORVEL_FFMPEG_AVFORMAT(QUORVEL_FFMPEG_FIND)
#undef QUORVEL_FFMPEG_FIND
  if (const auto opened = table.result(); !opened) {
    framework::log::get("zembro_lib::capture::ffmpeg")->error("FFmpeg cannot be used: {}", opened.error());
    return std::nullopt;
  }
  return api;
}

}  // namespace

const Api* api() {
  static const std::optional<Api> opened = open_all();
  return opened ? &*opened : nullptr;
}

}  // namespace zembro_lib::capture::ffmpeg
