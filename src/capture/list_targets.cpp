/*
 * Lists the windows and displays a recording can target, as JSON text, and builds their small
 * previews. list_windows_os pairs the capture library's windows with a table of on-screen windows
 * from the window server, keyed by window number. It filters and builds them in build_window on
 * TBB worker threads and collects the results under a mutex, so their order follows completion.
 * list_screens builds one entry per monitor on the calling thread. A preview is a capture, then
 * resize_lanczos to 400 pixels wide, encode_webp_lossless and base64; a failure at any of these
 * steps leaves an empty string and does not fail the listing.
 */
#include "capture/list_targets.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <sodium.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <webp/encode.h>

#include "capture/ffmpeg_library.h"
#include "framework/log.h"
#include "platform/window_server.h"
#include "utils/build_values.h"
#include "utils/duration.h"
#include "utils/json.h"

namespace zembro_lib::services::list_targets {
namespace {

// Created on first use; static initialisation is thread-safe, so the parallel window builders may
// call this concurrently.
auto logger() {
  static auto l = framework::log::get("zembro_lib::services::list_targets");
  return l;
}

// Windows narrower or shorter than this are not offered: 300 x 300 is dropped, 301 x 301 is kept.
constexpr std::uint32_t min_side = 301;

// The window server's layer and owning process of one on-screen window, the two facts build_window
// filters on besides the capture library's own data.
struct OwnPassEntry {
  std::uint32_t layer;
  std::uint32_t owner_pid;
};

// A repeated window number keeps the last entry reported. When the window server gives no list,
// the table is empty and build_window then drops every window.
std::map<std::uint32_t, OwnPassEntry> own_pass() {
  std::map<std::uint32_t, OwnPassEntry> table;
  if (auto entries = platform::window_server().on_screen_windows())
    for (const auto& e : *entries) table.insert_or_assign(e.number, OwnPassEntry{e.layer, e.owner_pid});
  return table;
}

std::optional<WindowDto> build_window(const platform::CaptureWindow& window,
                                      const std::map<std::uint32_t, OwnPassEntry>& table, bool with_preview) {
  // A window missing from the window server's on-screen table is dropped, whatever the capture
  // library says about it.
  const auto entry = table.find(window.id);
  if (entry == table.end()) return std::nullopt;
  // Any nonzero layer drops the window.
  if (entry->second.layer != 0) return std::nullopt;
  if (window.width < min_side || window.is_minimized || window.height < min_side) return std::nullopt;
  // The program's own windows: by product name, and by our process id since
  // the toolkit's class name need not be the product's.
  if (window.app_name == utils::build_values::product_name() || entry->second.owner_pid == static_cast<std::uint32_t>(::getpid()))
    return std::nullopt;

  WindowDto dto;
  dto.id = window.id;
  dto.app_name = window.app_name;
  dto.title = window.title;
  dto.current_monitor = std::to_string(window.current_monitor.id);
  // The process id comes from the window server's table, not from the capture library's record.
  dto.process_id = entry->second.owner_pid;
  dto.x = window.x;
  dto.y = window.y;
  dto.width = window.width;
  dto.height = window.height;
  // Without previews the field stays nullopt and serialises as JSON null. With previews, a failed
  // capture or encoding gives an empty string, so a reader can tell "not asked" from "could not be
  // made".
  if (with_preview) {
    // Runs on a TBB worker, so several window captures can be under way at once.
    auto image = platform::capture_library().capture_window(window.id);
    if (image) {
      logger()->info("Image captured");
      auto preview = get_preview_b64(image.value());
      dto.preview = preview ? preview.value() : std::string();
    } else {
      logger()->debug("no preview of window {}: {}", window.id, image.error());
      dto.preview = std::string();
    }
  }
  return dto;
}

// nullopt becomes JSON null; any string, an empty one included, stays a JSON string.
nlohmann::json preview_json(const std::optional<std::string>& preview) {
  return preview ? nlohmann::json(*preview) : nlohmann::json(nullptr);
}

// Turns a libwebp encoder code into the text of the "WebP encoding failed: ..." errors; codes not
// listed here give "unknown error".
std::string_view webp_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a needed parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 is too big";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition is too big";
    case VP8_ENC_ERROR_BAD_WRITE: return "the picture could not be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be too big";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    default: return "unknown error";
  }
}

}  // namespace

nlohmann::json to_json(const WindowDto& w) {
  return {{"id", w.id},
          {"app_name", w.app_name},
          {"title", w.title},
          {"current_monitor", w.current_monitor},
          {"process_id", w.process_id},
          {"x", w.x},
          {"y", w.y},
          {"width", w.width},
          {"height", w.height},
          {"preview", preview_json(w.preview)}};
}

nlohmann::json to_json(const ScreenDto& s) {
  return {{"id", s.id},       {"name", s.name},     {"x", s.x},
          {"y", s.y},         {"width", s.width},   {"height", s.height},
          {"is_primary", s.is_primary}, {"preview", preview_json(s.preview)}};
}

// The window list and the server table are built once, before the parallel loop, and workers only
// read them; result is the only shared write, guarded by result_lock. A failed window query gives
// an empty list and the loop does nothing.
std::vector<WindowDto> list_windows_os(bool with_preview) {
  const auto start = std::chrono::steady_clock::now();
  const auto windows = platform::capture_library().windows().value_or(std::vector<platform::CaptureWindow>{});
  const auto table = own_pass();

  std::vector<WindowDto> result;
  std::mutex result_lock;
  // A grain size of 1 with simple_partitioner splits the range down to single windows, so each
  // slow capture can take a worker of its own.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, windows.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          if (auto dto = build_window(windows[i], table, with_preview)) {
            std::lock_guard lock(result_lock);
            result.push_back(std::move(*dto));
          }
        }
      },
      tbb::simple_partitioner());

  // The time covers the whole listing, with or without previews.
  logger()->info("Windows previews took: {}", utils::format_duration(std::chrono::steady_clock::now() - start));
  return result;
}

std::string list_windows(bool with_preview) {
  auto json = nlohmann::json::array();
  // Entries come in the completion order of list_windows_os, not in the capture library's order.
  for (const auto& w : list_windows_os(with_preview)) json.push_back(to_json(w));
  return utils::json::json_to_string(json);
}

std::string list_screens(std::optional<bool> with_preview) {
  auto json = nlohmann::json::array();
  const auto monitors = platform::capture_library().monitors().value_or(std::vector<platform::CaptureMonitor>{});
  for (const auto& m : monitors) {
    // The preview starts as nullopt, which to_json writes as null when no value was given.
    ScreenDto dto{m.id, m.name, m.x, m.y, m.width, m.height, m.is_primary, std::nullopt};
    // Any given value asks for previews, false as well.
    if (with_preview.has_value()) dto.preview = get_screen_preview(m);
    json.push_back(to_json(dto));
  }
  return utils::json::json_to_string(json);
}

// Example: 1920 x 1080 gives floor(1080 / 1920 * 400) = floor(225.0) = 225. A zero width yields
// NaN (0 / 0), which returns 0, or infinity, which saturates to the 32-bit maximum. resize_lanczos
// then rejects either height.
std::uint32_t preview_height(std::uint32_t width, std::uint32_t height) {
  const float h = std::floor((static_cast<float>(height) / static_cast<float>(width)) * 400.0f);
  if (std::isnan(h) || h <= 0.0f) return 0;
  if (h >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(h);
}

// Each channel is scaled as a plane of its own: swscale keeps grey planes
// exact, while its packed-RGB path goes through an internal colour
// conversion.
utils::Result<platform::RgbaFrame> resize_lanczos(const platform::RgbaFrame& frame, std::uint32_t width,
                                                  std::uint32_t height) {
  auto fail = [](std::string why) { return utils::Error{"Resizing failed: " + why}; };
  // The pixels must be tightly packed RGBA, four bytes per pixel with no row padding.
  if (frame.pixels.size() != std::size_t(frame.width) * frame.height * 4) return fail("the frame has a wrong size");
  // Every side must fit in an int, since the FFmpeg calls take int sizes.
  if (width > std::uint32_t(std::numeric_limits<int>::max()) || height > std::uint32_t(std::numeric_limits<int>::max()) ||
      frame.width > std::uint32_t(std::numeric_limits<int>::max()) ||
      frame.height > std::uint32_t(std::numeric_limits<int>::max()))
    return fail("dimensions out of range");
  const int sw = int(frame.width), sh = int(frame.height), dw = int(width), dh = int(height);
  const capture::ffmpeg::Api* av = capture::ffmpeg::api();
  // When api() gives no function table, resizing fails with an error instead of calling through a
  // null pointer.
  if (!av) return fail("FFmpeg cannot be used");
  // Zero sides and sizes that av_image_check_size rejects fail here, before a scaler is made; the
  // message carries both sizes.
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || av->av_image_check_size(unsigned(sw), unsigned(sh), 0, nullptr) < 0 ||
      av->av_image_check_size(unsigned(dw), unsigned(dh), 0, nullptr) < 0)
    return fail("invalid dimensions " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " to " +
                std::to_string(width) + "x" + std::to_string(height));

  // For SWS_LANCZOS, the first parameter sets the filter width to 3.
  double lanczos_taps[2] = {3.0, 0.0};
  // One GRAY8-to-GRAY8 context serves all four planes, because they share the same source and
  // destination sizes.
  SwsContext* context = av->sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8,
                                          SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, lanczos_taps);
  if (!context) return fail("the scaler rejected the sizes");

  // The planes lie one after another: R, G, B, then alpha, each sw * sh bytes in the source and dw
  // * dh in the destination.
  const std::size_t src_count = std::size_t(sw) * sh, dst_count = std::size_t(dw) * dh;
  std::vector<std::uint8_t> src_planes(src_count * 4), dst_planes(dst_count * 4);
  const std::uint8_t* px = frame.pixels.data();
  for (std::size_t i = 0; i < src_count; ++i) {
    const unsigned a = px[i * 4 + 3];
    // Colour is premultiplied by alpha with rounding, so colour under transparent pixels does not
    // bleed into visible neighbours while filtering. Example: 200 at alpha 128 gives (25600 + 127)
    // / 255 = 100.
    for (int ch = 0; ch < 3; ++ch) src_planes[ch * src_count + i] = std::uint8_t((px[i * 4 + ch] * a + 127) / 255);
    src_planes[3 * src_count + i] = std::uint8_t(a);
  }
  for (int ch = 0; ch < 4; ++ch) {
    const std::uint8_t* src[1] = {src_planes.data() + ch * src_count};
    const int src_stride[1] = {sw};
    std::uint8_t* dst[1] = {dst_planes.data() + ch * dst_count};
    const int dst_stride[1] = {dw};
    // Each call scales one whole plane as a single slice, from row 0 over all sh rows.
    av->sws_scale(context, src, src_stride, 0, sh, dst, dst_stride);
  }
  // Freed only after all four planes are scaled; the earlier failures return before the context
  // exists.
  av->sws_freeContext(context);

  platform::RgbaFrame out;
  out.width = width;
  out.height = height;
  out.pixels.resize(dst_count * 4);
  for (std::size_t i = 0; i < dst_count; ++i) {
    const unsigned a = dst_planes[3 * dst_count + i];
    for (int ch = 0; ch < 3; ++ch) {
      const unsigned c = dst_planes[ch * dst_count + i];
      // Undoes the premultiplication with rounding. It clamps to 255 because Lanczos ringing can
      // leave a colour above its alpha. A zero alpha gives black. Example: 100 at alpha 128 gives
      // (25500 + 64) / 128 = 199.
      out.pixels[i * 4 + ch] = a == 0 ? 0 : std::uint8_t(std::min(255u, (c * 255 + a / 2) / a));
    }
    out.pixels[i * 4 + 3] = std::uint8_t(a);
  }
  return out;
}

utils::Result<std::vector<std::uint8_t>> encode_webp_lossless(const platform::RgbaFrame& frame,
                                                              webp_effort::LosslessEffort effort) {
  auto fail = [](std::string_view why) { return utils::Error{"WebP encoding failed: " + std::string(why)}; };
  // Zero sides and sides above WEBP_MAX_DIMENSION are rejected before the library is touched, with
  // the bad-dimension text.
  if (frame.width > WEBP_MAX_DIMENSION || frame.height > WEBP_MAX_DIMENSION || frame.width == 0 || frame.height == 0)
    return fail(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
  WebPConfig config;
  WebPPicture picture;
  // These init calls return false when the linked libwebp does not match the headers.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return fail("library version mismatch");
  config.lossless = 1;
  config.exact = 1;
  // Method, quality and thread level come from the effort table for the image's use; values the
  // library refuses fail at WebPValidateConfig.
  config.method = effort.method;
  config.quality = float(effort.quality);
  config.thread_level = effort.thread_level;
  if (!WebPValidateConfig(&config)) return fail(webp_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
  picture.use_argb = 1;
  picture.width = int(frame.width);
  picture.height = int(frame.height);
  // Copies the RGBA rows into the picture's own ARGB buffer; on failure the picture is freed
  // before returning.
  if (!WebPPictureImportRGBA(&picture, frame.pixels.data(), int(frame.stride()))) {
    WebPPictureFree(&picture);
    return fail(webp_error_text(VP8_ENC_ERROR_OUT_OF_MEMORY));
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture) != 0;
  // Read before WebPPictureFree, which releases the picture.
  const auto error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) {
    // The picture is already freed on both outcomes; on failure the writer's partial output is
    // released too.
    WebPMemoryWriterClear(&writer);
    return fail(webp_error_text(error));
  }
  // The encoded bytes are copied out before the writer's buffer is released.
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return bytes;
}

// Standard alphabet with padding. Example: 3 bytes give 4 characters. Empty input gives "", since
// the length with its terminator is 1.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the length counts the terminating zero
  return text;
}

utils::Result<std::string> get_preview_b64(const platform::RgbaFrame& frame) {
  // Example: a 1920 x 1080 frame is resized to 400 x 225 before encoding.
  auto resized = resize_lanczos(frame, preview_width, preview_height(frame.width, frame.height));
  // Each step's error text is passed on unchanged, so callers see the "Resizing failed" or "WebP
  // encoding failed" prefix.
  if (!resized) return utils::Error{resized.error()};
  auto webp = encode_webp_lossless(resized.value(), webp_effort::effort_for(webp_effort::ImageUse::Preview));
  if (!webp) return utils::Error{webp.error()};
  return base64(webp.value());
}

std::string get_screen_preview(const platform::CaptureMonitor& monitor) {
  auto image = platform::capture_library().capture_monitor(monitor.id);
  // A failed capture is logged only at debug level and yields an empty preview, as in
  // build_window.
  if (!image) {
    logger()->debug("no preview of display {}: {}", monitor.id, image.error());
    return {};
  }
  auto preview = get_preview_b64(image.value());
  return preview ? preview.value() : std::string();
}

}  // namespace zembro_lib::services::list_targets
