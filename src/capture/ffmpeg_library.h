#pragma once
// FFmpeg, opened the first time a video or a preview needs it. Linked in, its
// four libraries bring about sixty more that every start of the program
// would load and relocate before `main`; opened here they are loaded only
// into their own scope, when a recording or the target picker first runs.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "utils/shared_library.h"

namespace zembro_lib::capture::ffmpeg {

// The functions the program calls, by library.
#define QUORVEL_FFMPEG_AVUTIL(F)                                                                                   \
  F(av_buffer_create) F(av_frame_alloc) F(av_frame_free) F(av_frame_get_buffer) F(av_frame_make_writable)         \
  F(av_image_check_size) F(av_log_set_level) F(av_opt_set) F(av_opt_set_int) F(av_rescale) F(av_strerror)
#define QUORVEL_FFMPEG_SWSCALE(F) \
  F(sws_alloc_context) F(sws_freeContext) F(sws_getContext) F(sws_init_context) F(sws_scale) F(sws_scale_frame)
#define QUORVEL_FFMPEG_AVCODEC(F)                                                                                \
  F(avcodec_alloc_context3) F(avcodec_find_encoder_by_name) F(avcodec_free_context) F(avcodec_open2)            \
  F(avcodec_parameters_copy) F(avcodec_parameters_from_context) F(avcodec_receive_packet) F(avcodec_send_frame) F(av_packet_alloc)         \
  F(av_packet_clone) F(av_packet_free) F(av_packet_rescale_ts) F(av_packet_unref)
#define QUORVEL_FFMPEG_AVFORMAT(F)                                                                               \
  F(av_interleaved_write_frame) F(av_write_trailer) F(avformat_alloc_output_context2) F(avformat_free_context)   \
  F(avformat_new_stream) F(avformat_write_header) F(avio_closep) F(avio_open) F(av_read_frame)                  \
  F(avformat_close_input) F(avformat_find_stream_info) F(avformat_open_input)

struct Api {
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_FFMPEG_AVUTIL)
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_FFMPEG_SWSCALE)
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_FFMPEG_AVCODEC)
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_FFMPEG_AVFORMAT)
};

// The functions, opened on the first call (from any thread); null when a
// library or a function is missing, which is logged once.
const Api* api();

}  // namespace zembro_lib::capture::ffmpeg
