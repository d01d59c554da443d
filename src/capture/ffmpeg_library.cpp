#include "capture/ffmpeg_library.h"

#include <optional>

#include "framework/log.h"

namespace zembro_lib::capture::ffmpeg {

const Api* api() {
  // The libraries of the major versions the headers describe.
  static const std::optional<Api> opened = utils::open_table<Api>(
      [](utils::LibraryTable& table, Api& api) {
        table.open(utils::soname("avutil", LIBAVUTIL_VERSION_MAJOR));
        QUORVEL_LIBRARY_FIND(QUORVEL_FFMPEG_AVUTIL)
        table.open(utils::soname("swscale", LIBSWSCALE_VERSION_MAJOR));
        QUORVEL_LIBRARY_FIND(QUORVEL_FFMPEG_SWSCALE)
        table.open(utils::soname("avcodec", LIBAVCODEC_VERSION_MAJOR));
        QUORVEL_LIBRARY_FIND(QUORVEL_FFMPEG_AVCODEC)
        table.open(utils::soname("avformat", LIBAVFORMAT_VERSION_MAJOR));
        QUORVEL_LIBRARY_FIND(QUORVEL_FFMPEG_AVFORMAT)
      },
      [](const std::string& why) {
        framework::log::get("zembro_lib::capture::ffmpeg")->error("FFmpeg cannot be used: {}", why);
      });
  return opened ? &*opened : nullptr;
}

}  // namespace zembro_lib::capture::ffmpeg
