#include "capture/video/mp4_mend.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

#include "capture/ffmpeg_library.h"
#include "utils/atomic_file.h"

namespace zembro_lib::recorder::encoder {
namespace {

const capture::ffmpeg::Api& av() { return *capture::ffmpeg::api(); }

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, text, sizeof text);
  return text;
}

// Both files, closed however the copy ends.
struct Files {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* packet = nullptr;
  ~Files() {
    av().av_packet_free(&packet);
    if (in) av().avformat_close_input(&in);
    if (out) {
      if (out->pb) av().avio_closep(&out->pb);
      av().avformat_free_context(out);
    }
  }
};

}  // namespace

utils::Result<double> mend(const std::filesystem::path& fragmented, const std::filesystem::path& whole) {
  if (!capture::ffmpeg::api()) return utils::Error{"FFmpeg cannot be used"};
  // Written beside the whole file's name and renamed when complete.
  const std::filesystem::path temporary = whole.parent_path() / ("." + whole.filename().string() + ".mending");
  double span = 0;
  {
    Files f;
    int error = av().avformat_open_input(&f.in, fragmented.c_str(), nullptr, nullptr);
    if (error < 0) return utils::Error{"cannot read " + fragmented.string() + ": " + av_error(error)};
    av().avformat_find_stream_info(f.in, nullptr);  // a cut-off file may fall short; the track header is enough
    const AVStream* source = nullptr;
    for (unsigned i = 0; i < f.in->nb_streams && !source; ++i)
      if (f.in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) source = f.in->streams[i];
    if (!source) return utils::Error{"no video track in " + fragmented.string()};

    error = av().avformat_alloc_output_context2(&f.out, nullptr, "mp4", temporary.c_str());
    if (error < 0 || !f.out) return utils::Error{"cannot make the MPEG-4 muxer: " + av_error(error)};
    AVStream* target = av().avformat_new_stream(f.out, nullptr);
    if (!target || av().avcodec_parameters_copy(target->codecpar, source->codecpar) < 0)
      return utils::Error{"cannot copy the video track"};
    target->codecpar->codec_tag = 0;
    target->time_base = source->time_base;
    if (error = av().avio_open(&f.out->pb, temporary.c_str(), AVIO_FLAG_WRITE); error < 0)
      return utils::Error{"cannot write " + temporary.string() + ": " + av_error(error)};
    av().av_opt_set(f.out->priv_data, "movflags", "+faststart", 0);  // as a finished step video is
    if (error = av().avformat_write_header(f.out, nullptr); error < 0)
      return utils::Error{"cannot write the video header: " + av_error(error)};

    f.packet = av().av_packet_alloc();
    if (!f.packet) return utils::Error{"out of memory"};
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    std::size_t copied = 0;
    // A fragmented journal has no edit list: read back, its times start at
    // the first frame in decode order, and the first shown comes late by the
    // encoder's reordering delay (a tenth of a second and more when frames
    // came slowly). The copy starts at the first frame itself, which is the
    // first decoded one.
    std::int64_t offset = AV_NOPTS_VALUE;
    // Up to the end of the last whole fragment; a sample cut short is left out.
    while (av().av_read_frame(f.in, f.packet) >= 0) {
      const bool usable = f.packet->stream_index == source->index && !(f.packet->flags & AV_PKT_FLAG_CORRUPT) &&
                          f.packet->pts != AV_NOPTS_VALUE;
      if (!usable) {
        av().av_packet_unref(f.packet);
        continue;
      }
      if (offset == AV_NOPTS_VALUE) offset = f.packet->pts;
      f.packet->pts -= offset;
      if (f.packet->dts != AV_NOPTS_VALUE) f.packet->dts -= offset;
      first = std::min(first, f.packet->pts);
      last = std::max(last, f.packet->pts);
      av().av_packet_rescale_ts(f.packet, source->time_base, target->time_base);
      f.packet->stream_index = target->index;
      f.packet->pos = -1;
      if (error = av().av_interleaved_write_frame(f.out, f.packet); error < 0) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return utils::Error{"cannot write a frame: " + av_error(error)};
      }
      ++copied;
    }
    const int ended = av().av_write_trailer(f.out);
    const int closed = av().avio_closep(&f.out->pb);
    if (copied == 0 || ended < 0 || closed < 0) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      if (copied == 0) return utils::Error{"no whole frame in " + fragmented.string()};
      return utils::Error{"cannot finish " + temporary.string() + ": " + av_error(ended < 0 ? ended : closed)};
    }
    span = static_cast<double>(last - first) * source->time_base.num / source->time_base.den;
  }
  try {
    utils::atomic_file::publish(temporary, whole);
  } catch (const std::exception& e) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return utils::Error{e.what()};
  }
  return span;
}

}  // namespace zembro_lib::recorder::encoder
