// The capture library over RandR (displays), the window manager's client list
// (windows) and Composite + Render (images).

#include <atomic>
#include <mutex>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/xcb_renderutil.h>

#include "platform/capture_library.h"
#include "platform/x11/connection.h"

namespace zembro_lib::platform {
namespace {

using x11::Connection;
using x11::reply;

std::uint32_t edid_model_number(const Connection& c, xcb_randr_output_t output) {
  const auto edid = c.atom("EDID");
  auto p = reply(xcb_randr_get_output_property_reply(
      c.get(), xcb_randr_get_output_property(c.get(), output, edid, XCB_GET_PROPERTY_TYPE_ANY, 0, 64, 0, 0),
      nullptr));
  if (!p || p->format != 8 || xcb_randr_get_output_property_data_length(p.get()) < 12) return 0;
  const auto* bytes = xcb_randr_get_output_property_data(p.get());
  return std::uint32_t(bytes[10]) | (std::uint32_t(bytes[11]) << 8);  // product code, little-endian
}

std::vector<CaptureMonitor> read_monitors(const Connection& c) {
  const float scale = x11::scale_factor();
  std::vector<CaptureMonitor> monitors;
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
  auto version = ext && ext->present ? reply(xcb_randr_query_version_reply(
                                           c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr))
                                     : x11::Reply<xcb_randr_query_version_reply_t>(nullptr, &std::free);
  if (version && (version->major_version > 1 || version->minor_version >= 5)) {
    auto r = reply(xcb_randr_get_monitors_reply(c.get(), xcb_randr_get_monitors(c.get(), c.root(), 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const auto* info = it.data;
        const auto* outputs = xcb_randr_monitor_info_outputs(info);
        const std::uint32_t model =
            xcb_randr_monitor_info_outputs_length(info) > 0 ? edid_model_number(c, outputs[0]) : 0;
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

// Top-level windows keep their own pixels only while somebody redirects them.
// Without a compositor this process does, automatically (the server still
// paints the screen), for as long as its shared connection lives.
void ensure_redirected(const std::shared_ptr<Connection>& c) {
  static std::mutex lock;
  static std::weak_ptr<Connection> redirected;
  std::lock_guard guard(lock);
  if (redirected.lock() == c) return;
  const auto* ext = xcb_get_extension_data(c->get(), &xcb_composite_id);
  if (!ext || !ext->present) return;
  auto v = reply(xcb_composite_query_version_reply(c->get(), xcb_composite_query_version(c->get(), 0, 4), nullptr));
  if (!v) return;
  const auto cm = c->atom("_NET_WM_CM_S" + std::to_string(c->screen_number()));
  auto owner = reply(xcb_get_selection_owner_reply(c->get(), xcb_get_selection_owner(c->get(), cm), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE)
    xcb_composite_redirect_subwindows(c->get(), c->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c->get());
  redirected = c;
}

// The named pixmap of a top-level window, or none when it is not redirected.
xcb_pixmap_t name_pixmap(const Connection& c, xcb_window_t top) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
  if (auto* error = xcb_request_check(c.get(), xcb_composite_name_window_pixmap_checked(c.get(), top, pixmap))) {
    std::free(error);
    return XCB_PIXMAP_NONE;
  }
  return pixmap;
}

// The framework marks the client; on a managed window that is a descendant of
// the top-level frame.
bool protected_subtree(const Connection& c, xcb_window_t window, int depth) {
  if (x11::content_protected(c, window)) return true;
  if (depth == 0) return false;
  auto tree = reply(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr));
  if (!tree) return false;
  const auto* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
    if (protected_subtree(c, children[i], depth - 1)) return true;
  return false;
}

class X11CaptureLibrary final : public CaptureLibrary {
 public:
  std::optional<std::vector<CaptureWindow>> windows() override {
    try {
      auto c = x11::shared_connection();
      ensure_redirected(c);
      const auto monitors = read_monitors(*c);
      const double scale = x11::scale_factor();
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
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::optional<std::vector<CaptureMonitor>> monitors() override {
    try {
      return read_monitors(*x11::shared_connection());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  CaptureResult capture_window(std::uint32_t window_id) override {
    CaptureResult result;
    try {
      auto c = x11::shared_connection();
      ensure_redirected(c);
      const xcb_window_t top = x11::top_level_of(*c, window_id);
      auto geometry = reply(xcb_get_geometry_reply(c->get(), xcb_get_geometry(c->get(), window_id), nullptr));
      auto top_geometry = reply(xcb_get_geometry_reply(c->get(), xcb_get_geometry(c->get(), top), nullptr));
      auto offset = reply(xcb_translate_coordinates_reply(
          c->get(), xcb_translate_coordinates(c->get(), window_id, top, 0, 0), nullptr));
      if (!geometry || !top_geometry || !offset) {
        result.error = "window not found";
        return result;
      }
      const xcb_pixmap_t pixmap = name_pixmap(*c, top);
      if (pixmap == XCB_PIXMAP_NONE) {
        result.error = "the window has no pixmap of its own";
        return result;
      }
      // The pixmap starts at the frame's outer border edge.
      const int bw = top == window_id ? geometry->border_width : top_geometry->border_width;
      result.frame = x11::read_rgba(*c, pixmap, static_cast<std::int16_t>(offset->dst_x + bw),
                                    static_cast<std::int16_t>(offset->dst_y + bw), geometry->width, geometry->height,
                                    result.error);
      xcb_free_pixmap(c->get(), pixmap);
      xcb_flush(c->get());
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    return result;
  }

  CaptureResult capture_monitor(std::uint32_t monitor_id) override {
    CaptureResult result;
    try {
      auto c = x11::shared_connection();
      ensure_redirected(c);
      const auto monitors = read_monitors(*c);
      const CaptureMonitor* monitor = nullptr;
      for (const auto& m : monitors)
        if (m.id == monitor_id) monitor = &m;
      if (!monitor) {
        result.error = "display not found";
        return result;
      }
      const double scale = monitor->scale_factor;
      const x11::PixelRect area{saturate_i32(monitor->x * scale), saturate_i32(monitor->y * scale),
                                saturate_u32(monitor->width * scale), saturate_u32(monitor->height * scale)};
      compose(*c, area, result);
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    return result;
  }

 private:
  // Paints the root's background and then every shown top-level window from
  // its own pixmap, bottom to top, into an off-screen pixmap and reads it back.
  static void compose(const Connection& c, const x11::PixelRect& area, CaptureResult& result) {
    if (area.width == 0 || area.height == 0 || area.width > 32767 || area.height > 32767) {
      result.error = "display size out of range";
      return;
    }
    const auto* formats = xcb_render_util_query_formats(c.get());  // owned by the connection
    const auto* root_format = formats ? xcb_render_util_find_visual_format(formats, c.screen()->root_visual) : nullptr;
    if (!root_format) {
      result.error = "the X server has no Render format for the screen";
      return;
    }
    const auto w = static_cast<std::uint16_t>(area.width), h = static_cast<std::uint16_t>(area.height);
    const xcb_pixmap_t target = xcb_generate_id(c.get());
    xcb_create_pixmap(c.get(), c.screen()->root_depth, target, c.root(), w, h);
    const xcb_render_picture_t canvas = xcb_generate_id(c.get());
    xcb_render_create_picture(c.get(), canvas, target, root_format->format, 0, nullptr);
    const xcb_rectangle_t all{0, 0, w, h};
    xcb_render_fill_rectangles(c.get(), XCB_RENDER_PICT_OP_SRC, canvas, xcb_render_color_t{0, 0, 0, 0xffff}, 1, &all);

    // The desktop background as wallpaper setters publish it; reading the
    // root itself would bring back what the server composited onto it.
    if (auto background = x11::get_u32(c, c.root(), "_XROOTPMAP_ID")) {
      const xcb_render_picture_t picture = xcb_generate_id(c.get());
      if (!xcb_request_check(c.get(), xcb_render_create_picture_checked(c.get(), picture, *background,
                                                                         root_format->format, 0, nullptr))) {
        xcb_render_composite(c.get(), XCB_RENDER_PICT_OP_SRC, picture, XCB_RENDER_PICTURE_NONE, canvas,
                             static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y), 0, 0, 0, 0, w, h);
        xcb_render_free_picture(c.get(), picture);
      }
    }

    auto tree = reply(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr));
    const auto* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    for (int i = 0; i < count; ++i) draw_top_level(c, children[i], area, canvas, formats);

    result.frame = x11::read_rgba(c, target, 0, 0, w, h, result.error);
    xcb_render_free_picture(c.get(), canvas);
    xcb_free_pixmap(c.get(), target);
    xcb_flush(c.get());
  }

  static void draw_top_level(const Connection& c, xcb_window_t window, const x11::PixelRect& area,
                             xcb_render_picture_t canvas, const xcb_render_query_pict_formats_reply_t* formats) {
    auto attributes =
        reply(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
      return;
    auto g = reply(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
    if (!g) return;
    const int outer_w = g->width + 2 * g->border_width, outer_h = g->height + 2 * g->border_width;
    if (g->x >= area.x + std::int64_t(area.width) || g->y >= area.y + std::int64_t(area.height) ||
        g->x + outer_w <= area.x || g->y + outer_h <= area.y)
      return;
    if (protected_subtree(c, window, 3)) return;
    const auto* format = xcb_render_util_find_visual_format(formats, attributes->visual);
    if (!format) return;

    const xcb_pixmap_t pixmap = name_pixmap(c, window);
    const xcb_render_picture_t picture = xcb_generate_id(c.get());
    if (pixmap != XCB_PIXMAP_NONE) {
      xcb_render_create_picture(c.get(), picture, pixmap, format->format, 0, nullptr);
    } else {
      // Not redirected (a compositor left it on screen): what it shows there.
      const std::uint32_t include_inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
      xcb_render_create_picture(c.get(), picture, window, format->format, XCB_RENDER_CP_SUBWINDOW_MODE,
                                &include_inferiors);
    }
    const bool translucent = attributes->visual != c.screen()->root_visual && g->depth == 32;
    xcb_render_composite(c.get(), translucent ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, picture,
                         XCB_RENDER_PICTURE_NONE, canvas, 0, 0, 0, 0, static_cast<std::int16_t>(g->x - area.x),
                         static_cast<std::int16_t>(g->y - area.y), static_cast<std::uint16_t>(outer_w),
                         static_cast<std::uint16_t>(outer_h));
    xcb_render_free_picture(c.get(), picture);
    if (pixmap != XCB_PIXMAP_NONE) xcb_free_pixmap(c.get(), pixmap);
  }
};

std::atomic<CaptureLibrary*> replacement{nullptr};

}  // namespace

CaptureLibrary& capture_library() {
  static X11CaptureLibrary system;
  CaptureLibrary* r = replacement.load();
  return r ? *r : system;
}

void set_capture_library(CaptureLibrary* r) { replacement.store(r); }

}  // namespace zembro_lib::platform
