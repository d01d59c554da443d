// The capture stream over MIT-SHM reads of the root window, paced by the
// steady clock, with the program's content-protected windows replaced by what
// lies beneath them (the window stack), and the pointer (XFixes) and a ring
// around each press (XInput2 raw events) drawn into each frame.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include "platform/capture_library.h"
#include "platform/capture_stream.h"
#include "platform/replaceable.h"
#include "platform/permissions.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_stack.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform {
namespace {

using x11::Connection;
using x11::reply;
using Clock = std::chrono::steady_clock;

constexpr auto kHighlightTime = std::chrono::milliseconds(300);
// The window stack follows structure events; this catches what they do not
// report, such as the protection mark set on a window already shown.
constexpr auto kStackRefresh = std::chrono::seconds(1);

std::uint64_t ns_of(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Segments handed out one frame at a time; a frame gives its segment back
// when its last copy is gone. Enough for the frames the video path holds at
// once (capture_stream.h); beyond that new frames are dropped rather than
// memory grown. Segments are made as they are first needed.
class SegmentPool : public std::enable_shared_from_this<SegmentPool> {
 public:
  SegmentPool(std::shared_ptr<Connection> c, std::size_t bytes) : c_(std::move(c)), bytes_(bytes) {}

  // A segment and the owner that returns it; nothing when all are in use.
  std::optional<std::pair<const x11::ShmSegment*, std::shared_ptr<const void>>> acquire() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) {
      if (all_.size() >= capture_stream_pool_size(bytes_) || !add_segment()) return std::nullopt;
    }
    const x11::ShmSegment* s = free_.back();
    free_.pop_back();
    auto self = shared_from_this();
    std::shared_ptr<const void> owner(s->data(), [self, s](const void*) { self->give_back(s); });
    return std::pair{s, std::move(owner)};
  }

  // Attaches one segment for a test of the server's support.
  bool usable() {
    std::lock_guard lock(mutex_);
    return add_segment();
  }

 private:
  void give_back(const x11::ShmSegment* s) {
    std::lock_guard lock(mutex_);
    free_.push_back(s);
  }

  bool add_segment() {
    auto made = x11::ShmSegment::attach(*c_, bytes_);
    if (!made) return false;
    all_.push_back(std::move(made).value());
    free_.push_back(all_.back().get());
    return true;
  }

  std::shared_ptr<Connection> c_;  // before the segments: they detach over it
  std::size_t bytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<x11::ShmSegment>> all_;
  std::vector<const x11::ShmSegment*> free_;
};

using PixelArea = x11::PixelRect;

// The crop rectangle in root pixels by the frame-size rule, cut to the root.
PixelArea pixel_area(const CaptureOptions& options, const xcb_screen_t& screen, std::uint32_t scale) {
  if (!options.crop_area) return {0, 0, screen.width_in_pixels & ~1u, screen.height_in_pixels & ~1u};
  const CaptureArea& a = *options.crop_area;
  const auto [w, h] = frame_size(saturate_u32(a.width), saturate_u32(a.height), scale);
  const std::int64_t origin_x = saturate_i32(std::round(a.x * scale));
  const std::int64_t origin_y = saturate_i32(std::round(a.y * scale));
  const std::int64_t left = std::max<std::int64_t>(origin_x, 0), top = std::max<std::int64_t>(origin_y, 0);
  const std::int64_t right = std::min<std::int64_t>(origin_x + w, screen.width_in_pixels);
  const std::int64_t bottom = std::min<std::int64_t>(origin_y + h, screen.height_in_pixels);
  if (right <= left || bottom <= top) return {};
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(right - left) & ~1u, static_cast<std::uint32_t>(bottom - top) & ~1u};
}

// A 32-bit true-colour layout with red, green and blue in the low three bytes.
bool bgrx_layout(const Connection& c) {
  const xcb_screen_t* screen = c.screen();
  if (screen->root_depth != 24 && screen->root_depth != 32) return false;
  bool format_ok = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c.get())); it.rem; xcb_format_next(&it))
    if (it.data->depth == screen->root_depth) format_ok = it.data->bits_per_pixel == 32;
  if (!format_ok || xcb_get_setup(c.get())->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual)
        return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
  return false;
}

// Changes of the top-level windows and of the root's properties arrive as
// events, so the window stack is read again only when it may have changed.
void select_stack_changes(const Connection& c) {
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c.get(), c.root(), XCB_CW_EVENT_MASK, &mask);
}

bool has_xfixes(const Connection& c) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_xfixes_id);
  if (!ext || !ext->present) return false;
  auto v = reply(xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 4, 0), nullptr));
  return v && v->major_version >= 1;
}

// The opcode of XInput when raw presses could be selected on the root.
std::optional<std::uint8_t> select_raw_presses(const Connection& c) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
  if (!ext || !ext->present) return std::nullopt;
  auto v = reply(xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 2), nullptr));
  if (!v || v->major_version < 2) return std::nullopt;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  if (reply(xcb_request_check(c.get(), xcb_input_xi_select_events_checked(c.get(), c.root(), 1, &mask.head))))
    return std::nullopt;
  return ext->major_opcode;
}

// Source-over of premultiplied ARGB onto an opaque pixel.
inline std::uint32_t blend(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t a = src >> 24;
  if (a == 255) return src;
  if (a == 0) return dst;
  const std::uint32_t keep = 255 - a;
  const auto channel = [&](int shift) {
    const std::uint32_t s = (src >> shift) & 0xff, d = (dst >> shift) & 0xff;
    return std::min<std::uint32_t>(255, s + (d * keep + 127) / 255) << shift;
  };
  return 0xff000000u | channel(16) | channel(8) | channel(0);
}

class X11CaptureStream final : public CaptureStream {
 public:
  X11CaptureStream(std::shared_ptr<Connection> c, PixelArea area, std::uint32_t fps, bool cursor,
                   std::optional<std::uint8_t> xinput, std::uint32_t scale, std::shared_ptr<SegmentPool> pool)
      : c_(std::move(c)),
        area_(area),
        period_(std::chrono::nanoseconds(1'000'000'000LL / std::max<std::uint32_t>(fps, 1))),
        cursor_(cursor),
        xinput_(xinput),
        scale_(scale),
        pool_(std::move(pool)),
        background_atom_(c_->atom("_XROOTPMAP_ID")) {}
  ~X11CaptureStream() override { stop(); }

  void start() override {
    std::lock_guard lock(mutex_);
    if (started_ || stopped_) return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  utils::Result<SampleBuffer> next_frame() override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || !queue_.empty() || closed_; });
    if (stopped_) return utils::Error{"the capture stream has been stopped"};
    if (queue_.empty()) return utils::Error{"the display connection has closed"};
    SampleBuffer frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
  }

  void set_paused(bool paused) override {
    {
      std::lock_guard lock(mutex_);
      if (paused_ == paused) return;
      paused_ = paused;
      queue_.clear();
      if (!paused) resumed_at_ = ns_of(Clock::now());
    }
    resume_.notify_all();
  }

  void stop() override {
    std::thread running;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      queue_.clear();
      running = std::move(thread_);
    }
    ready_.notify_all();
    resume_.notify_all();
    if (running.joinable()) running.join();
  }

  CaptureStats stats() const override { return {delivered_.load(), dropped_.load()}; }

 private:
  struct Press {
    Clock::time_point at;
    std::int32_t x, y;  // root pixels
  };

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Sleeps while paused; true when it did.
  bool hold_while_paused() {
    std::unique_lock lock(mutex_);
    if (!paused_) return false;
    resume_.wait(lock, [&] { return !paused_ || stopped_; });
    return true;
  }

  void run() {
    auto next = Clock::now();
    while (!stopping()) {
      if (hold_while_paused()) {
        // Presses made during the pause get no ring; the pacing starts anew.
        take_events(Clock::now());
        presses_.clear();
        next = Clock::now();
        continue;
      }
      std::this_thread::sleep_until(next);
      if (!capture_one()) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        return;
      }
      next += period_;
      // Frame times already past are missed, not made up in a burst.
      const auto now = Clock::now();
      if (now >= next) {
        const auto missed = (now - next) / period_ + 1;
        dropped_ += static_cast<std::uint64_t>(missed);
        next += missed * period_;
      }
    }
  }

  // One frame; false when the display connection has ended.
  bool capture_one() {
    if (c_->broken()) return false;
    const auto at = Clock::now();
    take_events(at);
    if (area_.width == 0 || area_.height == 0) {
      push({0, 0, 0, nullptr, ns_of(at), nullptr});
      return true;
    }
    auto lease = pool_->acquire();
    if (!lease) {
      ++dropped_;
      return true;
    }
    const x11::ShmSegment& segment = *lease->first;
    auto image_cookie = xcb_shm_get_image(c_->get(), c_->root(), static_cast<std::int16_t>(area_.x),
                                          static_cast<std::int16_t>(area_.y), static_cast<std::uint16_t>(area_.width),
                                          static_cast<std::uint16_t>(area_.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          segment.id(), 0);
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor_cookie;
    if (cursor_) cursor_cookie = xcb_xfixes_get_cursor_image(c_->get());
    auto image = reply(xcb_shm_get_image_reply(c_->get(), image_cookie, nullptr));
    x11::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(nullptr, &std::free);
    if (cursor_cookie) cursor = reply(xcb_xfixes_get_cursor_image_reply(c_->get(), *cursor_cookie, nullptr));
    if (!image) {
      // The area no longer fits the root (a display change); the frame is lost.
      ++dropped_;
      return !c_->broken();
    }
    auto* pixels = reinterpret_cast<std::uint32_t*>(segment.data());
    // Every change of the windows up to the image came before its reply.
    take_events(at);
    hide_protected(pixels, at);
    if (cursor) {
      pointer_ = {cursor->x, cursor->y};
      draw_highlights(pixels);
      draw_cursor(pixels, *cursor);
    }
    push({area_.width, area_.height, std::size_t(area_.width) * 4, segment.data(), ns_of(at),
          std::move(lease->second)});
    return true;
  }

  void push(SampleBuffer frame) {
    {
      std::lock_guard lock(mutex_);
      // A frame read before the latest resume (or during a pause) is stale.
      if (stopped_ || paused_ || frame.display_time < resumed_at_) return;
      queue_.push_back(std::move(frame));
    }
    ++delivered_;
    ready_.notify_one();
  }

  // Presses since the last frame, placed where the pointer is now, and
  // changes of the window stack. Every queued event is read, errors of
  // unchecked requests among them.
  void take_events(Clock::time_point at) {
    while (auto event = reply(xcb_poll_for_event(c_->get()))) {
      switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
          stack_stale_ = true;
          continue;
        case XCB_PROPERTY_NOTIFY:
          if (reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->atom == background_atom_)
            stack_stale_ = true;
          continue;
        default:
          break;
      }
      if (!xinput_ || (event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (ge->extension != *xinput_ || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) continue;
      const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.get());
      if (press->detail >= 1 && press->detail <= 3) presses_.push_back({at, pointer_.first, pointer_.second});
    }
    std::erase_if(presses_, [&](const Press& p) { return at - p.at > kHighlightTime; });
  }

  // Paints over each protected window in the frame what the screen shows
  // beneath it. Without one on screen this costs nothing but the stack's
  // occasional reading.
  void hide_protected(std::uint32_t* pixels, Clock::time_point at) {
    if (!stack_ || stack_stale_ || at - stack_read_at_ >= kStackRefresh) {
      stack_.emplace(*c_);
      stack_stale_ = false;
      stack_read_at_ = at;
      if (!stack_->status())
        utils::debug_log::dropped("zembro_lib::platform::x11::capture_stream",
                                  "the window stack could not be read, so protected windows are not hidden",
                                  stack_->status().error());
    }
    if (!stack_->status() || !stack_->any_protected()) return;
    std::vector<PixelArea> hidden;
    for (const auto& layer : stack_->layers())
      if (layer.content_protected && x11::overlaps(layer.outer, area_))
        hidden.push_back(x11::intersection(layer.outer, area_));
    if (hidden.empty()) return;
    // Cheap once done; made again should the shared connection have been renewed.
    const auto shared = x11::shared_connection();
    if (!shared) {
      utils::debug_log::dropped("zembro_lib::platform::x11::capture_stream",
                                "protected windows could not be redirected, so they are not hidden", shared.error());
      return;  // no connection of our own to keep the windows' pixels
    }
    x11::ensure_redirected(shared.value());
    if (!redirected_) {
      redirected_ = true;
      stack_.emplace(*c_);  // windows named before the redirection had no pixmaps
    }
    // All parts asked for at once, then patched in as they come back.
    std::vector<std::pair<PixelArea, xcb_get_image_cookie_t>> parts;
    for (const PixelArea& part : hidden) {
      const xcb_pixmap_t composed = stack_->compose(part);
      if (composed == XCB_PIXMAP_NONE) continue;
      parts.emplace_back(part, xcb_get_image(c_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, composed, 0, 0,
                                             static_cast<std::uint16_t>(part.width),
                                             static_cast<std::uint16_t>(part.height), ~0u));
      xcb_free_pixmap(c_->get(), composed);
    }
    for (const auto& [part, cookie] : parts) {
      auto image = reply(xcb_get_image_reply(c_->get(), cookie, nullptr));
      const std::size_t row_bytes = std::size_t(part.width) * 4;
      if (!image || std::size_t(xcb_get_image_data_length(image.get())) < row_bytes * part.height) continue;
      const std::uint8_t* source = xcb_get_image_data(image.get());
      const std::size_t left = std::size_t(part.x - area_.x), top = std::size_t(part.y - area_.y);
      for (std::size_t row = 0; row < part.height; ++row)
        std::memcpy(pixels + (top + row) * area_.width + left, source + row * row_bytes, row_bytes);
    }
  }

  void draw_highlights(std::uint32_t* pixels) {
    const int outer = static_cast<int>(18 * scale_), inner = static_cast<int>(15 * scale_);
    for (const Press& p : presses_) {
      const int cx = p.x - area_.x, cy = p.y - area_.y;
      for (int dy = -outer; dy <= outer; ++dy) {
        const int y = cy + dy;
        if (y < 0 || y >= static_cast<int>(area_.height)) continue;
        for (int dx = -outer; dx <= outer; ++dx) {
          const int x = cx + dx;
          if (x < 0 || x >= static_cast<int>(area_.width)) continue;
          const int d2 = dx * dx + dy * dy;
          if (d2 > outer * outer || d2 < inner * inner) continue;
          std::uint32_t& px = pixels[std::size_t(y) * area_.width + x];
          px = blend(0xb4b4a000u, px);  // yellow at 70 %, premultiplied
        }
      }
    }
  }

  void draw_cursor(std::uint32_t* pixels, const xcb_xfixes_get_cursor_image_reply_t& cursor) {
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
    const int left = cursor.x - cursor.xhot - area_.x, top = cursor.y - cursor.yhot - area_.y;
    for (int row = 0; row < cursor.height; ++row) {
      const int y = top + row;
      if (y < 0 || y >= static_cast<int>(area_.height)) continue;
      for (int col = 0; col < cursor.width; ++col) {
        const int x = left + col;
        if (x < 0 || x >= static_cast<int>(area_.width)) continue;
        std::uint32_t& px = pixels[std::size_t(y) * area_.width + x];
        px = blend(image[row * cursor.width + col], px);
      }
    }
  }

  std::shared_ptr<Connection> c_;
  const PixelArea area_;
  const std::chrono::nanoseconds period_;
  const bool cursor_;
  const std::optional<std::uint8_t> xinput_;
  const std::uint32_t scale_;
  std::shared_ptr<SegmentPool> pool_;
  const xcb_atom_t background_atom_;
  std::vector<Press> presses_;  // the capture thread's own, as are the pointer and the stack
  std::pair<std::int32_t, std::int32_t> pointer_{0, 0};
  std::optional<x11::WindowStack> stack_;
  bool stack_stale_ = true;
  bool redirected_ = false;
  Clock::time_point stack_read_at_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable resume_;
  std::deque<SampleBuffer> queue_;  // bounded by the pool: each frame holds a segment
  std::thread thread_;
  bool started_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  bool paused_ = false;
  std::uint64_t resumed_at_ = 0;  // steady-clock ns
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

class X11CaptureStreamFactory final : public CaptureStreamFactory {
 public:
  utils::Result<std::unique_ptr<CaptureStream>> build(const CaptureOptions& options) override {
    if (!permissions().screen_capture_granted()) return utils::Error{capture_not_permitted};
    auto connection = Connection::open();
    if (!connection) {
      utils::debug_log::dropped("zembro_lib::platform::x11::capture_stream", "no connection for a capture stream",
                                connection.error());
      return utils::Error{capture_not_supported};
    }
    std::shared_ptr<Connection> c = std::move(connection).value();
    if (!x11::has_shm(*c) || !bgrx_layout(*c)) return utils::Error{capture_not_supported};
    const auto scale = static_cast<std::uint32_t>(std::max(1.0f, std::floor(x11::scale_factor())));
    const PixelArea area = pixel_area(options, *c->screen(), scale);
    auto pool = std::make_shared<SegmentPool>(c, std::size_t(area.width) * area.height * 4);
    if (area.width && area.height && !pool->usable()) return utils::Error{capture_not_supported};
    select_stack_changes(*c);
    const bool cursor = options.show_cursor && has_xfixes(*c);
    const auto xinput = options.show_highlight && cursor ? select_raw_presses(*c) : std::nullopt;
    return std::unique_ptr<CaptureStream>(
        std::make_unique<X11CaptureStream>(std::move(c), area, options.fps, cursor, xinput, scale, std::move(pool)));
  }
};

}  // namespace

CaptureStreamFactory& capture_stream_factory() { return Replaceable<CaptureStreamFactory>::current<X11CaptureStreamFactory>(); }

}  // namespace zembro_lib::platform
