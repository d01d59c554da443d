// The capture library over RandR (displays), the window manager's client list
// (windows) and Composite + Render (images).

#include <mutex>

#include <xcb/composite.h>
#include <xcb/randr.h>

#include "platform/capture_library.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_stack.h"
#include "utils/debug_log.h"
#include "utils/process_lifetime.h"

namespace zembro_lib::platform {
namespace {

using x11::Connection;
using x11::reply;

// Returns the two bytes at offsets 10 and 11 of the output's EDID property as one number. It gives
// 0 when the property is missing, is not made of bytes, or is shorter than 12 bytes. The number
// only goes into a display's name, so two displays of the same model share a name.
std::uint32_t edid_model_number(const Connection& c, xcb_randr_output_t output) {
  const auto edid = c.atom("EDID");
  auto p = reply(xcb_randr_get_output_property_reply(
      c.get(), xcb_randr_get_output_property(c.get(), output, edid, XCB_GET_PROPERTY_TYPE_ANY, 0, 64, 0, 0),
      nullptr));
  // Format 8 means the data is plain bytes. A length of at least 12 keeps the reads of bytes[10]
  // and bytes[11] inside the data.
  if (!p || p->format != 8 || xcb_randr_get_output_property_data_length(p.get()) < 12) return 0;
  const auto* bytes = xcb_randr_get_output_property_data(p.get());
  return std::uint32_t(bytes[10]) | (std::uint32_t(bytes[11]) << 8);  // product code, little-endian
}

// Builds the display list in points, dividing each RandR 1.5 monitor's pixel rectangle by this
// connection's scale factor. When RandR gives nothing, the whole root screen becomes the one
// display. The result is never empty, and the first display is marked primary when none came so.
std::vector<CaptureMonitor> read_monitors(const Connection& c) {
  const float scale = x11::scale_factor(c);
  std::vector<CaptureMonitor> monitors;
  // At scale 2, a monitor at pixel x 3840 that is 3840 wide becomes x 1920 and width 1920.
  auto to_monitor = [&](std::uint32_t id, std::uint32_t model, x11::PixelRect px, bool primary) {
    CaptureMonitor m;
    m.id = id;
    m.name = "Monitor #" + std::to_string(model);
    m.x = saturate_i32(px.x / double(scale));
    m.y = saturate_i32(px.y / double(scale));
    m.width = saturate_u32(px.width / double(scale));
    m.height = saturate_u32(px.height / double(scale));
    m.scale_factor = scale;
    m.is_primary = primary;
    return m;
  };
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_randr_id);
  // The version is only asked for when the server has RandR at all. Otherwise version stays empty
  // and the monitor query is skipped.
  auto version = ext && ext->present ? reply(xcb_randr_query_version_reply(
                                           c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr))
                                     : x11::Reply<xcb_randr_query_version_reply_t>(nullptr, &std::free);
  // Monitor lists need RandR 1.5. A server answering 1.4 falls through to the whole-screen
  // display, while any major version above 1 is taken.
  if (version && (version->major_version > 1 || version->minor_version >= 5)) {
    auto r = reply(xcb_randr_get_monitors_reply(c.get(), xcb_randr_get_monitors(c.get(), c.root(), 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const auto* info = it.data;
        const auto* outputs = xcb_randr_monitor_info_outputs(info);
        const std::uint32_t model =
            xcb_randr_monitor_info_outputs_length(info) > 0 ? edid_model_number(c, outputs[0]) : 0;
        // The id is the monitor's name atom, and monitor_image matches against exactly this value.
        // The model comes from the monitor's first output only.
        monitors.push_back(to_monitor(info->name, model, {info->x, info->y, info->width, info->height},
                                      info->primary != 0));
      }
    }
  }
  if (monitors.empty()) {
    // No RandR monitors: the whole screen is the one display.
    const auto* s = c.screen();
    monitors.push_back(to_monitor(c.root(), 0, {0, 0, s->width_in_pixels, s->height_in_pixels}, true));
  }
  bool any_primary = false;
  for (const auto& m : monitors) any_primary = any_primary || m.is_primary;
  if (!any_primary) monitors.front().is_primary = true;
  return monitors;
}

// The named pixmap of a top-level window, or none when it is not redirected.
xcb_pixmap_t name_pixmap(const Connection& c, xcb_window_t top) {
  // The id is made on the client. The checked request waits for the server, so a window that is
  // not redirected, or is gone, fails here rather than on a later read. The caller frees any
  // pixmap returned.
  const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
  if (auto* error = xcb_request_check(c.get(), xcb_composite_name_window_pixmap_checked(c.get(), top, pixmap))) {
    std::free(error);
    return XCB_PIXMAP_NONE;
  }
  return pixmap;
}

// Images are read on a connection of their own, through shared memory where
// the server allows: the lookups on the shared connection (a press's target
// among them) never wait behind a whole screen's pixels, 33 MB at 4K. One
// image at a time, into one segment kept between reads.
class ImageConnection {
 public:
  // Runs read under the lock, so image reads from every thread go one at a time. A missing or
  // broken connection is replaced, together with a new reader, before read runs. A failure to open
  // comes back as the error.
  template <typename Read>
  utils::Result<RgbaFrame> use(Read read) {
    std::lock_guard guard(lock_);
    if (!connection_ || connection_->broken()) {
      // The reader's segment detaches over its connection, so the reader must go while the old
      // connection still exists, before the assignment below destroys it.
      reader_.reset();
      auto made = Connection::open();
      if (!made) return utils::Error{made.error()};
      connection_ = std::move(made).value();
      // A new reader decides anew whether to use shared memory, so a server that refused a segment
      // is tried again after a reconnect.
      reader_ = std::make_unique<x11::ImageReader>(*connection_);
    }
    return read(*connection_, *reader_);
  }

 private:
  // Held for the whole of each read; it covers both pointers and the reader's single segment.
  std::mutex lock_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<x11::ImageReader> reader_;  // reset before its connection goes
};

ImageConnection& image_connection() { return utils::process_lifetime<ImageConnection>(); }  // capture threads reach it

// Lists and coordinates come from the shared connection, and images from the image connection.
// Every position handed out is in points, and the captures multiply back to pixels.
class X11CaptureLibrary final : public CaptureLibrary {
 public:
  // Lists windows front to back. It leaves out protected windows and any whose title, class or
  // rectangle cannot be read, such as a window destroyed since the list was read. Only a missing
  // shared connection gives nullopt.
  std::optional<std::vector<CaptureWindow>> windows() override {
    const auto connection = x11::shared_connection();
    if (!connection) {
      utils::debug_log::dropped("zembro_lib::platform::x11::capture_library", "the window list could not be read",
                                connection.error());
      return std::nullopt;
    }
    const auto& c = connection.value();
    // Redirection starts during listing too, so a window picked from this list already has its
    // pixels kept when it is captured.
    x11::ensure_redirected(c);
    const auto monitors = read_monitors(*c);
    const double scale = x11::scale_factor(*c);
    std::vector<CaptureWindow> list;
    for (const xcb_window_t w : x11::clients_front_to_back(*c)) {
      if (x11::content_protected(*c, w)) continue;
      auto title = x11::window_title(*c, w);
      auto app = x11::window_class(*c, w);
      auto rect = x11::root_rect(*c, w);
      if (!title || !app || !rect) continue;
      CaptureWindow window;
      window.id = w;
      window.title = std::move(*title);
      window.app_name = std::move(*app);
      window.x = saturate_i32(rect->x / scale);
      window.y = saturate_i32(rect->y / scale);
      window.width = saturate_u32(rect->width / scale);
      window.height = saturate_u32(rect->height / scale);
      window.is_minimized = x11::has_net_wm_state(*c, w, "_NET_WM_STATE_HIDDEN");
      if (auto m = current_monitor_of(window.x, window.y, window.width, window.height, monitors))
        window.current_monitor = *m;
      list.push_back(std::move(window));
    }
    return list;
  }

  std::optional<std::vector<CaptureMonitor>> monitors() override {
    const auto connection = x11::shared_connection();
    if (connection) return read_monitors(*connection.value());
    utils::debug_log::dropped("zembro_lib::platform::x11::capture_library", "the screen list could not be read",
                              connection.error());
    return std::nullopt;
  }

  utils::Result<RgbaFrame> capture_window(std::uint32_t window_id) override {
    // guarded turns an exception, such as a failed allocation for a large frame, into an error
    // result.
    return guarded([&] { return window_image(window_id); });
  }

  utils::Result<RgbaFrame> capture_monitor(std::uint32_t monitor_id) override {
    return guarded([&] { return monitor_image(monitor_id); });
  }

 private:
  // An image of a whole display does not always fit in memory.
  template <typename Capture>
  static utils::Result<RgbaFrame> guarded(Capture capture) {
    try {
      return capture();
    } catch (const std::exception& e) {
      return utils::Error{e.what()};
    }
  }

  // Top-level windows keep their pixels while the shared connection redirects them.
  template <typename Read>
  static utils::Result<RgbaFrame> on_image_connection(Read read) {
    const auto shared = x11::shared_connection();
    // Without the shared connection, the capture ends before the image connection is touched.
    if (!shared) return utils::Error{shared.error()};
    x11::ensure_redirected(shared.value());
    return image_connection().use(read);
  }

  static utils::Result<RgbaFrame> window_image(std::uint32_t window_id) {
    // Cuts the window's rectangle out of its top-level ancestor's pixmap. For example, a client at
    // (5, 24) inside a frame with a 1-pixel border is read from (6, 25), at the client's own width
    // and height.
    return on_image_connection([&](const Connection& c, x11::ImageReader& reader) -> utils::Result<RgbaFrame> {
      const xcb_window_t top = x11::top_level_of(c, window_id);
      auto geometry = reply(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window_id), nullptr));
      auto top_geometry = reply(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), top), nullptr));
      auto offset = reply(xcb_translate_coordinates_reply(
          c.get(), xcb_translate_coordinates(c.get(), window_id, top, 0, 0), nullptr));
      // If any of the three lookups fails, the id no longer names a window.
      if (!geometry || !top_geometry || !offset) return utils::Error{"window not found"};
      const xcb_pixmap_t pixmap = name_pixmap(c, top);
      if (pixmap == XCB_PIXMAP_NONE) return utils::Error{"the window has no pixmap of its own"};
      // The pixmap starts at the frame's outer border edge.
      const int bw = top == window_id ? geometry->border_width : top_geometry->border_width;
      auto frame = reader.read(pixmap, static_cast<std::int16_t>(offset->dst_x + bw),
                               static_cast<std::int16_t>(offset->dst_y + bw), geometry->width, geometry->height);
      // The pixmap is freed whatever the read gave. The flush sends the free now, since no reply
      // follows it.
      xcb_free_pixmap(c.get(), pixmap);
      xcb_flush(c.get());
      return frame;
    });
  }

  static utils::Result<RgbaFrame> monitor_image(std::uint32_t monitor_id) {
    return on_image_connection([&](const Connection& c, x11::ImageReader& reader) -> utils::Result<RgbaFrame> {
      // The displays are read again, so the id match and the rectangle reflect the layout at
      // capture time.
      const auto monitors = read_monitors(c);
      const CaptureMonitor* monitor = nullptr;
      for (const auto& m : monitors)
        if (m.id == monitor_id) monitor = &m;
      if (!monitor) return utils::Error{"display not found"};
      const double scale = monitor->scale_factor;
      // Converts points back to pixels: at scale 2, a display at (960, 0) of 960 × 540 points
      // covers (1920, 0) and 1920 × 1080 pixels.
      const x11::PixelRect area{saturate_i32(monitor->x * scale), saturate_i32(monitor->y * scale),
                                saturate_u32(monitor->width * scale), saturate_u32(monitor->height * scale)};
      return compose(c, reader, area);
    });
  }

  // The screen without the program's protected windows, composed from the
  // windows' own pixels, read back.
  static utils::Result<RgbaFrame> compose(const Connection& c, x11::ImageReader& reader, const x11::PixelRect& area) {
    // An empty area, or one over 32767 either way, is refused before any request is sent.
    if (area.width == 0 || area.height == 0 || area.width > 32767 || area.height > 32767)
      return utils::Error{"display size out of range"};
    x11::WindowStack stack(c);
    if (!stack.status()) return utils::Error{stack.status().error()};
    // The composed pixmap covers only the area, so it is read from its own origin and freed
    // afterwards.
    const xcb_pixmap_t target = stack.compose(area);
    if (target == XCB_PIXMAP_NONE) return utils::Error{"display size out of range"};
    auto frame = reader.read(target, 0, 0, static_cast<std::uint16_t>(area.width),
                             static_cast<std::uint16_t>(area.height));
    xcb_free_pixmap(c.get(), target);
    xcb_flush(c.get());
    return frame;
  }
};

}  // namespace

CaptureLibrary& capture_library() { return Replaceable<CaptureLibrary>::current<X11CaptureLibrary>(); }

}  // namespace zembro_lib::platform
