#include "capture/video/mp4_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <libyuv/convert.h>

#include "capture/ffmpeg_library.h"
#include "capture/video/video_memory.h"
#include "framework/log.h"
#include "utils/private_files.h"

namespace zembro_lib::recorder::encoder {
namespace ffmpeg = zembro_lib::capture::ffmpeg;  // not the recorder's own capture
namespace {

// A lone frame lasts one frame time, the grid's step.
constexpr std::int64_t kDefaultFrameTicks = 1;
// Frames that may wait for the encoder: what fits in the queue's budget
// (video_memory.h), 4 at 1920 x 1080, 2 at 3840 x 2160, and for small
// frames no more than 400 ms of them at 60 a second. For about a second
// after it opens x264 is behind: its rate control starts at a low quantiser
// (the first key frame of a scrolling page is some 40 times the size of
// later frames) and each of those frames takes several times the usual
// time; afterwards its pace still varies from frame to frame. The frames it
// cannot take meanwhile wait with their step (encoder_thread.cpp). They
// wait converted, 3 MB each at 1920 x 1080 against the capture's 8 MB, and
// hold none of the capture stream's buffers.
constexpr std::size_t kFewestWaitingFrames = 2;
constexpr std::size_t kMostWaitingFrames = 24;
constexpr std::int64_t kFragmentMicroseconds = 1'000'000;

// Every use below comes after a create() that found the libraries.
const ffmpeg::Api& av() { return *ffmpeg::api(); }

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::recorder::encoder");
  return logger;
}

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, text, sizeof text);
  return text;
}

// Nanoseconds as the nearest place on the time base's grid.
std::int64_t ticks_of(std::uint64_t ns, AVRational time_base) {
  return av().av_rescale(static_cast<std::int64_t>(ns), time_base.den, std::int64_t(time_base.num) * 1'000'000'000);
}

struct FreePicture {
  void operator()(AVFrame* picture) const { av().av_frame_free(&picture); }
};
// A yuv420p picture for the encoder.
using Picture = std::unique_ptr<AVFrame, FreePicture>;

Picture new_picture(int width, int height) {
  Picture picture(av().av_frame_alloc());
  if (!picture) return nullptr;
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  if (av().av_frame_get_buffer(picture.get(), 0) < 0) return nullptr;
  return picture;
}

// A captured frame into the encoder's picture of the same size.
int to_i420(const platform::SampleBuffer& sample, AVFrame* picture) {
  if (int(sample.width) != picture->width || int(sample.height) != picture->height) return AVERROR(EINVAL);
  return bgra_to_i420(sample, picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                      picture->data[2], picture->linesize[2])
             ? 0
             : AVERROR(EINVAL);
}

// A picture converted before it came: its planes as they are.
int to_i420(const I420Picture& held, AVFrame* picture) {
  if (held.empty() || int(held.width) != picture->width || int(held.height) != picture->height) return AVERROR(EINVAL);
  const int cw = int(held.chroma_width());
  return libyuv::I420Copy(held.y(), int(held.width), held.u(), cw, held.v(), cw, picture->data[0],
                          picture->linesize[0], picture->data[1], picture->linesize[1], picture->data[2],
                          picture->linesize[2], picture->width, picture->height) == 0
             ? 0
             : AVERROR(EINVAL);
}

bool has_pixels(const platform::SampleBuffer& frame) { return frame.pixels != nullptr; }
bool has_pixels(const I420Picture& picture) { return !picture.empty(); }

}  // namespace

VideoSettings preset_video_settings() { return VideoSettings{}; }

std::string encoder_options(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t(width) * height <= 1920u * 1080u ? "sliced-threads=1:rc-lookahead=5"
                                                         : "sync-lookahead=0:rc-lookahead=5";
}

std::filesystem::path journal_path(const std::filesystem::path& path) {
  std::filesystem::path journal = path;
  journal += ".journal";
  return journal;
}

struct VideoInput::Codec {
  AVCodecContext* context = nullptr;
  Picture picture;  // the first picture to convert into, made with the encoder

  ~Codec() { av().avcodec_free_context(&context); }
};

VideoInput::VideoInput(std::unique_ptr<Codec> codec) : codec_(std::move(codec)) {}
VideoInput::~VideoInput() = default;
std::uint32_t VideoInput::width() const { return static_cast<std::uint32_t>(codec_->context->width); }
std::uint32_t VideoInput::height() const { return static_cast<std::uint32_t>(codec_->context->height); }

utils::Result<std::shared_ptr<VideoInput>> VideoInput::create(const VideoSettings& settings) {
  const utils::Error failed{"Failed to create asset writer input"};
  if (!ffmpeg::api()) return failed;
  if (settings.frame_rate == 0 || settings.frame_rate > 1000) return failed;
  const AVCodec* codec = av().avcodec_find_encoder_by_name(settings.codec.c_str());
  if (!codec) return failed;
  auto c = std::make_unique<Codec>();
  c->context = av().avcodec_alloc_context3(codec);
  if (!c->context) return failed;
  AVCodecContext* ctx = c->context;
  ctx->width = static_cast<int>(settings.width);
  ctx->height = static_cast<int>(settings.height);
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick a frame of the capture: the stream's own rate in the track and
  // in the H.264 timing of its parameter sets (with a finer clock a reader
  // takes the clock's rate for the frame rate).
  ctx->time_base = AVRational{1, static_cast<int>(settings.frame_rate)};
  ctx->framerate = AVRational{static_cast<int>(settings.frame_rate), 1};
  ctx->bit_rate = static_cast<std::int64_t>(settings.average_bit_rate);
  ctx->thread_count = static_cast<int>(settings.threads);
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MPEG-4 keeps the parameter sets in the track header
  av().av_opt_set(ctx->priv_data, "preset", settings.preset.c_str(), 0);
  av().av_opt_set(ctx->priv_data, "x264-params", encoder_options(settings.width, settings.height).c_str(), 0);
  if (const int error = av().avcodec_open2(ctx, codec, nullptr); error < 0) {
    log()->error("The H.264 encoder cannot be opened: {}", av_error(error));
    return failed;
  }

  c->picture = new_picture(ctx->width, ctx->height);
  if (!c->picture) return failed;
  return std::shared_ptr<VideoInput>(new VideoInput(std::move(c)));
}

struct Mp4Writer::Muxer {
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVRational time_base{1, 1};  // the encoder's, one frame of the capture
  std::shared_ptr<VideoInput> input;
  std::atomic<WriterStatus> status{WriterStatus::Unknown};

  std::mutex mutex;
  std::condition_variable changed;
  // Converted frames with their ticks, and pictures the encoder has let go
  // of, for the next frames (as many as were ever waiting at once).
  std::deque<std::pair<Picture, std::int64_t>> waiting;
  std::vector<Picture> spare;
  std::size_t converting = 0;  // frames taken, not yet waiting
  std::size_t most_waiting = kFewestWaitingFrames;  // set with the track
  bool input_finished = false;
  bool abandoned = false;  // released unfinished
  std::optional<std::int64_t> end_ticks;
  std::int64_t last_ticks = -1;
  std::thread worker;

  // The journal: the same packets in fragmented MPEG-4, a fragment a second
  // put on disk as it ends. The ordinary file is readable only once its end
  // is written; the journal holds every second before the last should the
  // process die first, and goes once the process let go of the file.
  std::filesystem::path journal_path;
  AVFormatContext* journal = nullptr;
  AVStream* journal_stream = nullptr;

  // The writing thread's own.
  std::vector<std::int64_t> encoded_ticks;
  bool failed = false;

  ~Muxer() {
    if (worker.joinable()) {
      {
        std::lock_guard lock(mutex);
        abandoned = true;
      }
      changed.notify_all();
      worker.join();
    }
    if (format) {
      av().avio_closep(&format->pb);
      av().avformat_free_context(format);
    }
    remove_journal();
  }

  void close_journal() {
    if (!journal) return;
    av().avio_closep(&journal->pb);
    av().avformat_free_context(journal);
    journal = nullptr;
  }

  void remove_journal() {
    close_journal();
    std::error_code ignored;
    std::filesystem::remove(journal_path, ignored);
  }

  // Its last fragment written and closed: the journal holds every frame,
  // whatever becomes of the file's own finish.
  void complete_journal() {
    if (!journal) return;
    if (const int error = av().av_write_trailer(journal); error < 0)
      log()->info("The video's journal is not completed: {}", av_error(error));
    close_journal();
  }

  // Opened with the track; without a journal the file is written all the same.
  void open_journal() {
    if (zembro_lib::utils::private_files::create_empty(journal_path)) return;  // the user's alone, as the file
    if (av().avformat_alloc_output_context2(&journal, nullptr, "mp4", journal_path.c_str()) < 0 || !journal) {
      journal = nullptr;
      return remove_journal();
    }
    journal_stream = av().avformat_new_stream(journal, nullptr);
    av().av_opt_set(journal->priv_data, "movflags", "empty_moov+default_base_moof", 0);
    av().av_opt_set_int(journal->priv_data, "frag_duration", kFragmentMicroseconds, 0);
    journal->flush_packets = 1;  // each fragment reaches the file as it ends
    if (!journal_stream || av().avcodec_parameters_copy(journal_stream->codecpar, stream->codecpar) < 0 ||
        av().avio_open(&journal->pb, journal_path.c_str(), AVIO_FLAG_WRITE) < 0) {
      remove_journal();
      return;
    }
    journal_stream->time_base = time_base;
    if (av().avformat_write_header(journal, nullptr) < 0) remove_journal();
  }

  void write_journal(const AVPacket* packet) {
    if (!journal) return;
    AVPacket* copy = av().av_packet_clone(packet);
    if (!copy) return remove_journal();
    av().av_packet_rescale_ts(copy, time_base, journal_stream->time_base);
    copy->stream_index = journal_stream->index;
    const int error = av().av_interleaved_write_frame(journal, copy);
    av().av_packet_free(&copy);
    if (error < 0) {
      log()->info("The video's journal is not written on: {}", av_error(error));
      remove_journal();
    }
  }

  void fail(const std::string& what, int error) {
    if (!failed) log()->error("Video file not written: {}: {}", what, av_error(error));
    failed = true;
  }

  // Each packet lasts until the next frame; the last as long as the one before.
  std::int64_t duration_of(std::int64_t pts) const {
    auto it = std::lower_bound(encoded_ticks.begin(), encoded_ticks.end(), pts);
    if (it != encoded_ticks.end() && it + 1 != encoded_ticks.end()) return *(it + 1) - pts;
    if (it != encoded_ticks.begin()) return pts - *(it - 1);
    return kDefaultFrameTicks;
  }

  void write_packets() {
    AVCodecContext* ctx = input->codec_->context;
    AVPacket* packet = av().av_packet_alloc();
    while (packet && av().avcodec_receive_packet(ctx, packet) == 0) {
      packet->duration = duration_of(packet->pts);
      write_journal(packet);
      av().av_packet_rescale_ts(packet, time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (const int error = av().av_interleaved_write_frame(format, packet); error < 0) fail("packet", error);
      av().av_packet_unref(packet);
    }
    av().av_packet_free(&packet);
  }

  void encode(Picture picture, std::int64_t ticks) {
    picture->pts = ticks;
    encoded_ticks.push_back(ticks);
    const int error = av().avcodec_send_frame(input->codec_->context, picture.get());
    {
      std::lock_guard lock(mutex);
      spare.push_back(std::move(picture));
    }
    if (error < 0) return fail("frame", error);
    write_packets();
  }

  void run() {
    for (;;) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return abandoned || !waiting.empty() || (input_finished && converting == 0); });
      if (abandoned) return;
      if (waiting.empty()) break;  // finished and drained
      auto [picture, ticks] = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      changed.notify_all();
      encode(std::move(picture), ticks);
    }
    av().avcodec_send_frame(input->codec_->context, nullptr);
    write_packets();
    complete_journal();
    // The index is moved to the front here, the frames shifted behind it in
    // place: until the file is closed it is whole only in the journal.
    if (const int error = av().av_write_trailer(format); error < 0) fail("file end", error);
    if (const int error = av().avio_closep(&format->pb); error < 0) fail("file close", error);
    remove_journal();  // the file is whole, or its failure is known
    status = failed ? WriterStatus::Failed : WriterStatus::Completed;
  }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Muxer> muxer) : muxer_(std::move(muxer)) {}
Mp4Writer::~Mp4Writer() = default;

utils::Result<std::unique_ptr<Mp4Writer>> Mp4Writer::create(const std::filesystem::path& path) {
  // FFmpeg's own chatter (the encoder's statistics of every file) stays out
  // of the program's output; failures are logged here.
  if (!ffmpeg::api()) return utils::Error{"Failed to create the MPEG-4 muxer: FFmpeg cannot be used"};
  static std::once_flag quiet;
  std::call_once(quiet, [] { av().av_log_set_level(AV_LOG_ERROR); });
  auto m = std::make_unique<Muxer>();
  m->journal_path = journal_path(path);
  int error = av().avformat_alloc_output_context2(&m->format, nullptr, "mp4", path.c_str());
  if (error < 0 || !m->format) return utils::Error{"Failed to create the MPEG-4 muxer: " + av_error(error)};
  if (error = av().avio_open(&m->format->pb, path.c_str(), AVIO_FLAG_WRITE); error < 0)
    return utils::Error{"Failed to open " + path.string() + ": " + av_error(error)};
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(m)));
}

bool Mp4Writer::can_add_input(const VideoInput&) const {
  return !muxer_->stream && muxer_->status == WriterStatus::Unknown;
}

utils::Result<bool> Mp4Writer::add_input(std::shared_ptr<VideoInput> input) {
  const utils::Error failed{"Failed to add input"};
  AVStream* stream = av().avformat_new_stream(muxer_->format, nullptr);
  if (!stream) return failed;
  const AVCodecContext* ctx = input->codec_->context;
  if (av().avcodec_parameters_from_context(stream->codecpar, ctx) < 0) return failed;
  stream->time_base = ctx->time_base;
  muxer_->time_base = ctx->time_base;
  if (input->codec_->picture) muxer_->spare.push_back(std::move(input->codec_->picture));
  muxer_->stream = stream;
  muxer_->most_waiting = std::min(
      kMostWaitingFrames, video_memory::frames_within(video_memory::converted_queue_budget,
                                                      video_memory::picture_bytes(input->width(), input->height()),
                                                      kFewestWaitingFrames));
  muxer_->input = std::move(input);
  return true;
}

utils::Result<bool> Mp4Writer::start_writing() {
  Muxer& m = *muxer_;
  if (!m.stream) {
    m.status = WriterStatus::Failed;
    return utils::Error{"The video file has no track"};
  }
  // Fast-start: the index goes before the frames at the finish.
  av().av_opt_set(m.format->priv_data, "movflags", "+faststart", 0);
  if (const int error = av().avformat_write_header(m.format, nullptr); error < 0) {
    m.status = WriterStatus::Failed;
    return utils::Error{"Failed to write the video file header: " + av_error(error)};
  }
  m.open_journal();
  m.status = WriterStatus::Writing;
  m.worker = std::thread([&m] { m.run(); });
  return true;
}

bool Mp4Writer::is_ready_for_more_media_data() const {
  Muxer& m = *muxer_;
  std::lock_guard lock(m.mutex);
  return m.status == WriterStatus::Writing && !m.input_finished && m.waiting.size() + m.converting < m.most_waiting;
}

void Mp4Writer::append(platform::SampleBuffer frame, std::uint64_t session_time_ns) {
  append_frame(std::move(frame), session_time_ns);
}

void Mp4Writer::append(I420Picture picture, std::uint64_t session_time_ns) {
  append_frame(std::move(picture), session_time_ns);
}

template <typename Frame>
void Mp4Writer::append_frame(Frame frame, std::uint64_t session_time_ns) {
  Muxer& m = *muxer_;
  // The frame's place on the capture's grid; of two frames that fall on one
  // place (the one before came late) the later is dropped, as a player
  // could show only one of them.
  const std::int64_t ticks = ticks_of(session_time_ns, m.time_base);
  Picture picture;
  {
    std::lock_guard lock(m.mutex);
    // Only frames of the track's size and in time order can be encoded.
    if (m.status != WriterStatus::Writing || m.input_finished || ticks <= m.last_ticks) return;
    if (m.end_ticks && ticks > *m.end_ticks) return;
    if (frame.width != m.input->width() || frame.height != m.input->height() || !has_pixels(frame)) return;
    m.last_ticks = ticks;
    if (!m.spare.empty()) {
      picture = std::move(m.spare.back());
      m.spare.pop_back();
    }
    ++m.converting;
  }
  // Converted (or copied, when it came converted) here, on the caller's
  // thread, while the writing thread encodes the frames before it; the
  // captured pixels are free at once.
  if (!picture) picture = new_picture(int(frame.width), int(frame.height));
  const bool converted =
      picture && av().av_frame_make_writable(picture.get()) >= 0 && to_i420(frame, picture.get()) >= 0;
  frame = {};
  {
    std::lock_guard lock(m.mutex);
    --m.converting;
    if (converted)
      m.waiting.emplace_back(std::move(picture), ticks);
    else if (picture)
      m.spare.push_back(std::move(picture));
  }
  m.changed.notify_all();
}

void Mp4Writer::end_session(std::uint64_t session_time_ns) {
  std::lock_guard lock(muxer_->mutex);
  muxer_->end_ticks = ticks_of(session_time_ns, muxer_->time_base);
}

void Mp4Writer::mark_as_finished() {
  {
    std::lock_guard lock(muxer_->mutex);
    muxer_->input_finished = true;
  }
  muxer_->changed.notify_all();
}

void Mp4Writer::finish_writing() {
  mark_as_finished();
  if (muxer_->worker.joinable()) muxer_->worker.join();
}

WriterStatus Mp4Writer::status() const { return muxer_->status; }

}  // namespace zembro_lib::recorder::encoder
