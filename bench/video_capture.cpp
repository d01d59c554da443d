// The video path against FFmpeg's own screen grabber, one after the other on
// the same X screen with the same scrolling page: the whole screen (1920x1080
// on the project's X set-up) at 60 frames per second for 20 s, libx264 with
// the same preset, thread count and average bit rate (the video path's with
// its own threading and look-ahead, `encoder_options`, ffmpeg's with x264's
// defaults). Prints frames delivered
// per second, frames dropped, CPU seconds per encoded frame and peak memory
// of both, and their ratios. The video path runs a second time with a
// content-protected window (the recording panel's size) over the page, which
// its frames leave out.
// Goals: at most 0.5 % of the frames that reach the encoder dropped by its
// real-time input, CPU per encoded frame at most ffmpeg's, peak memory at
// most ffmpeg's and at least as many frames encoded. Where a screen is too
// large for either to keep 60 frames a second, it prints where the frames
// went: the frame times the capture stream missed or had no free buffer
// for, the frames the encoder let go of while it was behind, and those
// encoded.
// Usage: DISPLAY=:N bench_video_capture [seconds]

#include "video_bench.h"
#include "capture/video/encoder.h"
#include "capture/video/mp4_writer.h"
#include "goals.h"

namespace {

using namespace video_bench;

struct FfmpegFigures {
  long peak_rss_kib = 0;
  double cpu = 0;
  double server_cpu = 0;
  Probe file;
};

FfmpegFigures run_ffmpeg(const std::filesystem::path& file, double seconds,
                         const zembro_lib::recorder::encoder::VideoSettings& settings, float bitrate,
                         const std::string& size) {
  FfmpegFigures out;
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "x11grab", "-framerate", "60", "-video_size", size,
                                   "-draw_mouse", "1", "-i", std::getenv("DISPLAY"), "-t", std::to_string(seconds),
                                   "-c:v", settings.codec, "-preset", settings.preset, "-threads", std::to_string(settings.threads),
                                   "-b:v", std::to_string(std::int64_t(bitrate)),
                                   "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t server = x_server_pid();
  const double server0 = server ? process_cpu_seconds(server) : 0;
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ); error != 0)
    bench_goals::cannot_measure("bench_video_capture", "starting ffmpeg", std::strerror(error));
  // Its own peak, read while it runs (the wait's figure would carry this
  // process's peak over from the spawn).
  std::atomic<long> peak{0};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      peak = std::max(peak.load(), status_kib(std::to_string(pid), "VmHWM"));
      std::this_thread::sleep_for(100ms);
    }
  });
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  done = true;
  watch.join();
  out.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.server_cpu = server ? process_cpu_seconds(server) - server0 : 0;
  out.peak_rss_kib = peak;
  out.file = probe(file.string());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.file.frames == 0)
    bench_goals::cannot_measure("bench_video_capture", "ffmpeg x11grab",
                                "it failed (exit status " + std::to_string(status) + ") or wrote no frame");
  return out;
}

// A window marked as the program's protected ones are, over the scrolling
// page (override-redirect, so it stays above the page's window).
class ProtectedPanel {
 public:
  ProtectedPanel() {
    const std::uint32_t values[] = {0x3060c0, 1};
    xcb_create_window(c_.get(), XCB_COPY_FROM_PARENT, window_, c_.root(), 810, 900, 300, 52, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, c_.screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const std::uint32_t one = 1;
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, window_, c_.atom(zembro_lib::utils::content_protected_atom),
                        XCB_ATOM_CARDINAL, 32, 1, &one);
    xcb_map_window(c_.get(), window_);
    std::free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
  }
  ~ProtectedPanel() {
    xcb_destroy_window(c_.get(), window_);
    xcb_flush(c_.get());
  }

 private:
  const std::unique_ptr<x11::Connection> own_c_ = test_support::open_x_connection();
  x11::Connection& c_ = *own_c_;
  xcb_window_t window_ = xcb_generate_id(c_.get());
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--animate") animate();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "DISPLAY is not set\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const auto dir = std::filesystem::temp_directory_path() / ("quorvel-video-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto settings = zembro_lib::recorder::encoder::preset_video_settings();
  // The frames the video path makes of the whole screen: even sides.
  const auto own_c = test_support::open_x_connection();
  const std::uint32_t width = own_c->screen()->width_in_pixels & ~1u, height = own_c->screen()->height_in_pixels & ~1u;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const float bitrate = zembro_lib::recorder::encoder::average_bitrate(width, height);

  Animation page;
  const RecordingFigures ours = record_screen(dir / "cache", seconds);
  RecordingFigures guarded;
  {
    ProtectedPanel panel;
    guarded = record_screen(dir / "cache-panel", seconds);
  }
  const FfmpegFigures theirs = run_ffmpeg(dir / "ffmpeg.mp4", seconds, settings, bitrate, size);

  // Both files run from their first to their last frame plus one frame time.
  const auto row = [](const char* name, std::uint64_t delivered, const Probe& file, double cpu, double server,
                       long peak_kib) {
    const double expected = 60.0 * file.duration;
    std::printf("%-16s %12.2f %10.0f %10llu %10.2f %12.1f %10.2f %14.5f %12.2f %10.1f\n", name,
                file.duration > 0 ? double(delivered) / file.duration : 0.0, expected - double(file.frames),
                static_cast<unsigned long long>(file.frames), file.duration, file.bit_rate / 1e6, cpu,
                file.frames ? cpu / double(file.frames) : 0.0, server, peak_kib / 1024.0);
  };
  std::printf("Screen %s with a scrolling page, %.0f s at 60 fps, libx264 preset %s, %u threads, %.0f bit/s; "
              "the video path's encoder with %s, ffmpeg's with x264's defaults\n\n",
              size.c_str(), seconds, settings.preset.c_str(), settings.threads, double(bitrate),
              zembro_lib::recorder::encoder::encoder_options(width, height).c_str());
  std::printf("%-16s %12s %10s %10s %10s %12s %10s %14s %12s %10s\n", "", "delivered/s", "dropped", "encoded",
              "length s", "Mbit/s", "CPU s", "CPU s/frame", "X server s", "peak MiB");
  row("video path", ours.sent, ours.file, ours.cpu, ours.server_cpu, ours.peak_rss_kib);
  row("  + panel", guarded.sent, guarded.file, guarded.cpu, guarded.server_cpu, guarded.peak_rss_kib);
  row("ffmpeg x11grab", theirs.file.frames, theirs.file, theirs.cpu, theirs.server_cpu, theirs.peak_rss_kib);
  const double ours_per_frame = ours.file.frames ? ours.cpu / double(ours.file.frames) : 0;
  const double theirs_per_frame = theirs.file.frames ? theirs.cpu / double(theirs.file.frames) : 0;
  const auto u = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  const std::uint64_t dropped = ours.sent > ours.file.frames ? ours.sent - ours.file.frames : 0;
  std::printf("\nvideo path: %llu frames reached its encoder, %llu of them dropped by the real-time input\n",
              u(ours.sent), u(dropped));
  std::printf("where the video path's frames went (the whole recording, from its start):\n"
              "  %8llu frame times of 60 a second the capture stream missed or had no free buffer for\n"
              "  %8llu frames the capture stream delivered to the frame loop\n"
              "  %8llu of them sent to the step's encoder (the rest came before the scroll, or opened the step)\n"
              "  %8llu of those let go of while the encoder was behind (or thinned before it opened)\n"
              "  %8llu refused by the encoder's real-time input\n"
              "  %8llu encoded; ffmpeg x11grab encoded %llu over %.2f s\n",
              u(ours.not_captured), u(ours.captured), u(ours.sent), u(ours.let_go),
              u(dropped > ours.let_go ? dropped - ours.let_go : 0), u(ours.file.frames), u(theirs.file.frames),
              theirs.file.duration);
  const auto mib = [](double bytes) { return bytes / 1048576.0; };
  std::printf("video path memory: %.0f MiB resident before the recording, %.0f MiB at its highest sample, when "
              "%.0f MiB of frames waited for the encoder and its encoder was counted at %.0f MiB; the most that "
              "waited: %.0f MiB (budget %.0f MiB)\n",
              ours.rss_before_kib / 1024.0, ours.sampled_peak_kib / 1024.0, mib(double(ours.held_at_peak)),
              mib(double(ours.encoders_at_peak)), mib(double(ours.held_most)),
              mib(double(zembro_lib::recorder::video_memory::held_frames_budget)));
  const double cpu_ratio = theirs_per_frame > 0 ? ours_per_frame / theirs_per_frame : 0.0;
  std::printf("CPU per encoded frame, video path / ffmpeg: %.3f\n", cpu_ratio);
  std::printf("peak memory, video path / ffmpeg: %.2f (%.1f / %.1f MiB)\n",
              theirs.peak_rss_kib ? double(ours.peak_rss_kib) / double(theirs.peak_rss_kib) : 0.0,
              ours.peak_rss_kib / 1024.0, theirs.peak_rss_kib / 1024.0);
  const std::uint64_t refused = dropped;
  const double refused_share = ours.sent ? double(refused) / double(ours.sent) : 1.0;
  bench_goals::goal("video path: at most 0.5% of the frames reaching the encoder dropped by its real-time input",
                    bench_goals::text("%llu of %llu (%.2f%%)", static_cast<unsigned long long>(refused),
                                      static_cast<unsigned long long>(ours.sent), refused_share * 100),
                    refused_share <= 0.005);
  bench_goals::goal("video path: CPU per encoded frame at most 1.00x ffmpeg x11grab's",
                    bench_goals::text("%.3fx", cpu_ratio), cpu_ratio > 0 && cpu_ratio <= 1.0);
  const double memory_ratio = theirs.peak_rss_kib ? double(ours.peak_rss_kib) / double(theirs.peak_rss_kib) : 0.0;
  bench_goals::goal("video path: peak memory at most 1.00x ffmpeg x11grab's",
                    bench_goals::text("%.2fx (%.0f / %.0f MiB)", memory_ratio, ours.peak_rss_kib / 1024.0,
                                      theirs.peak_rss_kib / 1024.0),
                    memory_ratio > 0 && memory_ratio <= 1.0);
  bench_goals::goal("video path: frames encoded at least ffmpeg x11grab's",
                    bench_goals::text("%llu / %llu (%.2fx)", u(ours.file.frames), u(theirs.file.frames),
                                      theirs.file.frames ? double(ours.file.frames) / double(theirs.file.frames) : 0.0),
                    ours.file.frames >= theirs.file.frames);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return 0;
}
