#include "platform/x11/window_stack.h"

#include <algorithm>
#include <mutex>

#include <xcb/composite.h>
#include <xcb/xcb_renderutil.h>

#include "utils/process_lifetime.h"

namespace zembro_lib::platform::x11 {
namespace {

// The framework marks the client; on a managed window that is a descendant
// of the top-level frame, a level or two down.
constexpr int kMarkDepth = 3;

bool marked(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 32 || xcb_get_property_value_length(r) < 4) return false;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(r)) == 1;
}

// Sets `content_protected` on the layers whose window or a descendant down to
// kMarkDepth carries the mark: one batch of requests per tree level.
void find_protected(const Connection& c, std::vector<WindowStack::Layer>& layers) {
  const xcb_atom_t mark = c.atom(utils::content_protected_atom);
  if (mark == XCB_ATOM_NONE) return;
  struct Node {
    std::size_t layer;
    xcb_window_t window;
  };
  std::vector<Node> level;
  for (std::size_t i = 0; i < layers.size(); ++i) level.push_back({i, layers[i].window});
  for (int depth = 0; depth <= kMarkDepth && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> properties;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Node& n : level) {
      properties.push_back(xcb_get_property(c.get(), 0, n.window, mark, XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
      if (depth < kMarkDepth) trees.push_back(xcb_query_tree(c.get(), n.window));
    }
    std::vector<Node> below;
    for (std::size_t i = 0; i < level.size(); ++i) {
      auto p = reply(xcb_get_property_reply(c.get(), properties[i], nullptr));
      if (marked(p.get())) layers[level[i].layer].content_protected = true;
      if (depth == kMarkDepth) continue;
      auto tree = reply(xcb_query_tree_reply(c.get(), trees[i], nullptr));
      if (!tree || layers[level[i].layer].content_protected) continue;
      const auto* children = xcb_query_tree_children(tree.get());
      for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k)
        below.push_back({level[i].layer, children[k]});
    }
    std::erase_if(below, [&](const Node& n) { return layers[n.layer].content_protected; });
    level = std::move(below);
  }
}

// The named pixmaps of the given layers, asked for in one batch.
void name_pixmaps(const Connection& c, std::vector<WindowStack::Layer*>& layers) {
  std::vector<xcb_void_cookie_t> cookies;
  for (auto* l : layers) {
    l->pixmap = xcb_generate_id(c.get());
    cookies.push_back(xcb_composite_name_window_pixmap_checked(c.get(), l->window, l->pixmap));
  }
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (auto* error = xcb_request_check(c.get(), cookies[i])) {
      std::free(error);
      layers[i]->pixmap = XCB_PIXMAP_NONE;
    }
}

struct Redirected {
  std::mutex lock;
  std::weak_ptr<Connection> connection;
};

}  // namespace

void ensure_redirected(const std::shared_ptr<Connection>& c) {
  auto& redirected = utils::process_lifetime<Redirected>();  // the capture threads reach it
  std::lock_guard guard(redirected.lock);
  if (redirected.connection.lock() == c) return;
  const auto* ext = xcb_get_extension_data(c->get(), &xcb_composite_id);
  if (!ext || !ext->present) return;
  auto v = reply(xcb_composite_query_version_reply(c->get(), xcb_composite_query_version(c->get(), 0, 4), nullptr));
  if (!v) return;
  const auto cm = c->atom("_NET_WM_CM_S" + std::to_string(c->screen_number()));
  auto owner = reply(xcb_get_selection_owner_reply(c->get(), xcb_get_selection_owner(c->get(), cm), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE)
    xcb_composite_redirect_subwindows(c->get(), c->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // A round trip: other connections may name pixmaps as soon as this returns.
  std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));
  redirected.connection = c;
}

bool overlaps(const PixelRect& a, const PixelRect& b) {
  return a.width && a.height && b.width && b.height && a.x < b.x + std::int64_t(b.width) &&
         b.x < a.x + std::int64_t(a.width) && a.y < b.y + std::int64_t(b.height) && b.y < a.y + std::int64_t(a.height);
}

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
  if (!overlaps(a, b)) return {};
  const std::int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const std::int64_t right = std::min(a.x + std::int64_t(a.width), b.x + std::int64_t(b.width));
  const std::int64_t bottom = std::min(a.y + std::int64_t(a.height), b.y + std::int64_t(b.height));
  return {std::int32_t(left), std::int32_t(top), std::uint32_t(right - left), std::uint32_t(bottom - top)};
}

WindowStack::WindowStack(const Connection& c) : c_(c) {
  const auto* formats = xcb_render_util_query_formats(c.get());  // owned by the connection
  const auto* root_format = formats ? xcb_render_util_find_visual_format(formats, c.screen()->root_visual) : nullptr;
  if (!root_format) {
    status_ = utils::Error{"the X server has no Render format for the screen"};
    return;
  }
  root_format_ = root_format->format;
  auto tree = reply(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr));
  if (!tree) {
    status_ = utils::Error{"the X server gave no window tree"};
    return;
  }
  const auto* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometries;
  for (int i = 0; i < count; ++i) {
    attributes.push_back(xcb_get_window_attributes(c.get(), children[i]));
    geometries.push_back(xcb_get_geometry(c.get(), children[i]));
  }
  const auto background_cookie = xcb_get_property(c.get(), 0, c.root(), c.atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 0, 1);
  for (int i = 0; i < count; ++i) {  // the query tree lists them bottom to top
    auto a = reply(xcb_get_window_attributes_reply(c.get(), attributes[i], nullptr));
    auto g = reply(xcb_get_geometry_reply(c.get(), geometries[i], nullptr));
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    const auto* format = xcb_render_util_find_visual_format(formats, a->visual);
    if (!format) continue;
    Layer l;
    l.window = children[i];
    l.outer = {g->x, g->y, std::uint32_t(g->width + 2 * g->border_width),
               std::uint32_t(g->height + 2 * g->border_width)};
    l.format = format->format;
    l.translucent = a->visual != c.screen()->root_visual && g->depth == 32;
    layers_.push_back(l);
  }
  if (auto p = reply(xcb_get_property_reply(c.get(), background_cookie, nullptr));
      p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 4)
    background_ = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(p.get()));
  find_protected(c, layers_);
}

WindowStack::~WindowStack() {
  for (const Layer& l : layers_) {
    if (l.picture != XCB_RENDER_PICTURE_NONE) xcb_render_free_picture(c_.get(), l.picture);
    if (l.pixmap != XCB_PIXMAP_NONE) xcb_free_pixmap(c_.get(), l.pixmap);
  }
  if (background_picture_ != XCB_RENDER_PICTURE_NONE) xcb_render_free_picture(c_.get(), background_picture_);
  xcb_flush(c_.get());
}

bool WindowStack::any_protected() const {
  return std::any_of(layers_.begin(), layers_.end(), [](const Layer& l) { return l.content_protected; });
}

void WindowStack::make_pictures(const PixelRect& area) {
  std::vector<Layer*> missing;
  for (Layer& l : layers_)
    if (!l.content_protected && l.picture == XCB_RENDER_PICTURE_NONE && overlaps(l.outer, area)) missing.push_back(&l);
  name_pixmaps(c_, missing);
  for (Layer* l : missing) {
    l->picture = xcb_generate_id(c_.get());
    if (l->pixmap != XCB_PIXMAP_NONE) {
      xcb_render_create_picture(c_.get(), l->picture, l->pixmap, l->format, 0, nullptr);
    } else {
      // Not redirected (a compositor left it on screen): what it shows there.
      const std::uint32_t include_inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
      xcb_render_create_picture(c_.get(), l->picture, l->window, l->format, XCB_RENDER_CP_SUBWINDOW_MODE,
                                &include_inferiors);
    }
  }
  if (!background_tried_ && background_ != XCB_PIXMAP_NONE) {
    background_tried_ = true;
    const xcb_render_picture_t picture = xcb_generate_id(c_.get());
    if (auto* error = xcb_request_check(
            c_.get(), xcb_render_create_picture_checked(c_.get(), picture, background_, root_format_, 0, nullptr)))
      std::free(error);
    else
      background_picture_ = picture;
  }
}

xcb_pixmap_t WindowStack::compose(const PixelRect& area) {
  if (!status_ || area.width == 0 || area.height == 0 || area.width > 32767 || area.height > 32767)
    return XCB_PIXMAP_NONE;
  make_pictures(area);
  const auto w = static_cast<std::uint16_t>(area.width), h = static_cast<std::uint16_t>(area.height);
  const xcb_pixmap_t target = xcb_generate_id(c_.get());
  xcb_create_pixmap(c_.get(), c_.screen()->root_depth, target, c_.root(), w, h);
  const xcb_render_picture_t canvas = xcb_generate_id(c_.get());
  xcb_render_create_picture(c_.get(), canvas, target, root_format_, 0, nullptr);
  const xcb_rectangle_t all{0, 0, w, h};
  xcb_render_fill_rectangles(c_.get(), XCB_RENDER_PICT_OP_SRC, canvas, xcb_render_color_t{0, 0, 0, 0xffff}, 1, &all);

  // The desktop background as wallpaper setters publish it; reading the
  // root itself would bring back what the server composited onto it.
  if (background_picture_ != XCB_RENDER_PICTURE_NONE)
    xcb_render_composite(c_.get(), XCB_RENDER_PICT_OP_SRC, background_picture_, XCB_RENDER_PICTURE_NONE, canvas,
                         static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y), 0, 0, 0, 0, w, h);
  for (const Layer& l : layers_) {
    if (l.content_protected || l.picture == XCB_RENDER_PICTURE_NONE || !overlaps(l.outer, area)) continue;
    xcb_render_composite(c_.get(), l.translucent ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, l.picture,
                         XCB_RENDER_PICTURE_NONE, canvas, 0, 0, 0, 0, static_cast<std::int16_t>(l.outer.x - area.x),
                         static_cast<std::int16_t>(l.outer.y - area.y), static_cast<std::uint16_t>(l.outer.width),
                         static_cast<std::uint16_t>(l.outer.height));
  }
  xcb_render_free_picture(c_.get(), canvas);
  return target;
}

}  // namespace zembro_lib::platform::x11
