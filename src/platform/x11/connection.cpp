/*
 * Opens XCB connections and builds the X reads on them. These cover a process-wide shared
 * connection, cached atoms, window properties (titles, classes, EWMH lists, the protection mark),
 * the climb to a top-level window and the display scale. They also turn server images into RGBA.
 * Images arrive either through plain GetImage or through a System V shared memory segment attached
 * to the server; an ImageReader keeps one such segment, grows it as needed, and switches to plain
 * reads for the rest of its life once attaching fails. The shared connection is reopened whenever
 * it is found broken, so callers fetch it each time rather than keep it.
 */
#include "platform/x11/connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/x11/xsettings.h"
#include "utils/process_lifetime.h"
#include "utils/text.h"
#include "utils/debug_log.h"

namespace zembro_lib::platform::x11 {

// Connects to the display named by DISPLAY and learns the screen number from it.
utils::Result<std::unique_ptr<Connection>> Connection::open() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (!connection || xcb_connection_has_error(connection)) {
    // xcb_connect returns a connection object even when connecting failed, and that object still
    // has to be disconnected.
    if (connection) xcb_disconnect(connection);
    return utils::Error{"cannot connect to the X server"};
  }
  return std::unique_ptr<Connection>(new Connection(connection, screen_number));
}

// screen_ points into the setup data, which lives as long as the connection does.
Connection::Connection(xcb_connection_t* connection, int screen_number)
    : connection_(connection), screen_number_(screen_number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen_number_ && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

Connection::~Connection() {
  if (connection_) xcb_disconnect(connection_);
}

// Looks in the cache under the lock, but makes the server round trip outside it, so other threads
// are not held up by the server. Two threads missing at once both intern the name; the server
// gives both the same atom, and emplace keeps the first entry.
xcb_atom_t Connection::atom(std::string_view name) const {
  {
    std::lock_guard lock(atoms_lock_);
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  }
  auto r = reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  // A failed intern is not cached, so the next call asks the server again.
  if (!r) return XCB_ATOM_NONE;
  std::lock_guard lock(atoms_lock_);
  atoms_.emplace(std::string(name), r->atom);
  return r->atom;
}

namespace {
// The lock covers the whole check-and-replace, so only one replacement connection is opened at a
// time.
struct SharedConnection {
  std::mutex lock;
  std::shared_ptr<Connection> current;
};
}  // namespace

// Returns a shared_ptr, so a caller still holding a replaced connection keeps it alive until it
// lets go.
utils::Result<std::shared_ptr<Connection>> shared_connection() {
  auto& shared = utils::process_lifetime<SharedConnection>();  // detached threads reach it
  std::lock_guard guard(shared.lock);
  if (!shared.current || shared.current->broken()) {
    auto made = Connection::open();
    if (!made) return utils::Error{made.error()};
    shared.current = std::move(made).value();
  }
  return shared.current;
}

// Atoms that failed to intern come in as XCB_ATOM_NONE and give nothing without a request. The
// length asked for is 1<<20 units of 32 bits, so 4 MiB.
std::optional<Property> get_property(const Connection& c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // Length in 32-bit units; large enough for any title or client list.
  auto r = reply(xcb_get_property_reply(
      c.get(), xcb_get_property(c.get(), 0, window, property, type, 0, 1u << 20), nullptr));
  // The type is NONE when the window has no such property.
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  if (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
  p.bytes.assign(data, data + xcb_get_property_value_length(r.get()));
  return p;
}

// Gives an empty list for a missing property or any format other than 32. Each four bytes of the
// value become one item.
std::vector<std::uint32_t> get_u32_list(const Connection& c, xcb_window_t window, std::string_view property) {
  std::vector<std::uint32_t> items;
  auto p = get_property(c, window, c.atom(property));
  if (!p || p->format != 32) return items;
  items.resize(p->bytes.size() / 4);
  std::memcpy(items.data(), p->bytes.data(), items.size() * 4);
  return items;
}

std::optional<std::uint32_t> get_u32(const Connection& c, xcb_window_t window, std::string_view property) {
  auto items = get_u32_list(c, window, property);
  if (items.empty()) return std::nullopt;
  return items.front();
}

// Prefers _NET_WM_NAME as UTF8_STRING. Otherwise it uses WM_NAME: UTF-8 is decoded leniently and
// any other byte string is read as Latin-1. A property of length 0 gives an empty title, not
// nullopt.
std::optional<std::string> window_title(const Connection& c, xcb_window_t window) {
  if (auto p = get_property(c, window, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")); p && p->format == 8)
    return utils::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()));
  auto p = get_property(c, window, XCB_ATOM_WM_NAME);
  if (!p || p->format != 8) return std::nullopt;
  const std::string_view raw(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size());
  if (p->type == c.atom("UTF8_STRING")) return utils::text::lossy_utf8(raw);
  return utils::text::latin1_to_utf8(raw);
}

// Returns the second string of WM_CLASS, the class, not the instance. For example, "inst\0Cls\0"
// gives "Cls".
std::optional<std::string> window_class(const Connection& c, xcb_window_t window) {
  auto p = get_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!p || p->format != 8) return std::nullopt;
  // "instance\0class\0"
  const std::string_view all(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size());
  // A value with no NUL at all gives nothing. When the second NUL is missing, the class runs to
  // the end of the value.
  const auto first_end = all.find('\0');
  if (first_end == std::string_view::npos) return std::nullopt;
  auto rest = all.substr(first_end + 1);
  if (auto end = rest.find('\0'); end != std::string_view::npos) rest = rest.substr(0, end);
  return utils::text::latin1_to_utf8(rest);
}

std::optional<std::uint32_t> window_pid(const Connection& c, xcb_window_t window) {
  return get_u32(c, window, "_NET_WM_PID");
}

bool has_net_wm_state(const Connection& c, xcb_window_t window, std::string_view state) {
  const auto wanted = c.atom(state);
  const auto states = get_u32_list(c, window, "_NET_WM_STATE");
  return std::find(states.begin(), states.end(), wanted) != states.end();
}

// Only a first value of exactly 1 counts; any other number, or no property, means unprotected.
bool content_protected(const Connection& c, xcb_window_t window) {
  auto value = get_u32(c, window, utils::content_protected_atom);
  return value && *value == 1;
}

// The stacking list is preferred because it is ordered. Without either list, the result is empty.
std::vector<xcb_window_t> clients_front_to_back(const Connection& c) {
  auto list = get_u32_list(c, c.root(), "_NET_CLIENT_LIST_STACKING");
  if (list.empty()) list = get_u32_list(c, c.root(), "_NET_CLIENT_LIST");
  std::reverse(list.begin(), list.end());  // both are bottom to top
  return {list.begin(), list.end()};
}

// Viewable in the X sense: the window is mapped and so are all its ancestors.
bool viewable(const Connection& c, xcb_window_t window) {
  auto a = reply(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The origin is the window's inside-border corner translated to the root. The width and height
// exclude the border.
std::optional<PixelRect> root_rect(const Connection& c, xcb_window_t window) {
  auto g = reply(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
  if (!g) return std::nullopt;
  auto t = reply(xcb_translate_coordinates_reply(
      c.get(), xcb_translate_coordinates(c.get(), window, c.root(), 0, 0), nullptr));
  if (!t) return std::nullopt;
  return PixelRect{t->dst_x, t->dst_y, g->width, g->height};
}

// Climbs parents until the window whose parent is the root, the top-level. A failed query returns
// the last window reached, so a bad id comes back unchanged. The cap of 64 levels ends the climb
// even when no root is met.
xcb_window_t top_level_of(const Connection& c, xcb_window_t window) {
  xcb_window_t current = window;
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = reply(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), current), nullptr));
    if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root) return current;
    current = tree->parent;
  }
  return current;
}

namespace {

// As the toolkit reads it: a set GDK_SCALE wins even when it is no number.
std::optional<float> fixed_scale() {
  const char* value = std::getenv("GDK_SCALE");
  if (!value) return std::nullopt;
  // atol reads leading digits: "2" gives 2, "1.5" gives 1, and text with no digits gives 0, which
  // becomes 1.
  const long scale = std::atol(value);
  return scale >= 1 ? static_cast<float>(scale) : 1.0f;
}

}  // namespace

// GDK_SCALE first, then the desktop's integer scaling setting; a missing value or one below 1
// gives 1.
float scale_factor(const Connection& c) {
  if (const auto fixed = fixed_scale()) return *fixed;
  const auto desktop = desktop_integer_setting(c, "Gdk/WindowScalingFactor");
  return desktop && *desktop >= 1 ? static_cast<float>(*desktop) : 1.0f;
}

// Checking GDK_SCALE first spares a connection. Without a shared connection, the scale is 1 and
// the reason is logged.
float scale_factor() {
  if (const auto fixed = fixed_scale()) return *fixed;
  const auto c = shared_connection();
  if (c) return scale_factor(*c.value());
  utils::debug_log::dropped("zembro_lib::platform::x11::connection", "the display scale could not be read, so 1 is used",
                            c.error());
  return 1.0f;
}

// Truncates toward zero: 1921 pixels at scale 2 gives 960 points.
std::int32_t to_points(std::int32_t pixels, float scale) {
  return static_cast<std::int32_t>(pixels / static_cast<double>(scale));
}

}  // namespace zembro_lib::platform::x11

namespace zembro_lib::platform::x11 {
namespace {

const xcb_format_t* pixmap_format(const Connection& c, std::uint8_t depth) {
  auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c.get()));
  for (; it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data;
  return nullptr;
}

// An unknown depth gives 0 bits, which sends to_rgba to other_depth.
std::uint8_t bits_per_pixel(const Connection& c, std::uint8_t depth) {
  const xcb_format_t* format = pixmap_format(c, depth);
  return format ? format->bits_per_pixel : 0;
}

// A true-colour visual of the screen with this depth, whose masks say where
// each channel sits in a pixel.
const xcb_visualtype_t* true_colour_visual(const Connection& c, std::uint8_t depth) {
  // Returns the first TrueColor or DirectColor visual of that depth, which need not be the root
  // visual.
  for (auto d = xcb_screen_allowed_depths_iterator(c.screen()); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != depth) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR)
        return v.data;
  }
  return nullptr;
}

// One channel of a pixel, brought to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 1;
  // shift counts the mask's trailing zeros, and max is the channel's all-ones value. For example,
  // the mask 0xf800 gives shift 11 and max 31. A mask of 0 leaves max at 1, so of always returns
  // 0.
  explicit Channel(std::uint32_t m) : mask(m) {
    while (m && !(m & 1)) m >>= 1, ++shift;
    max = m ? m : 1;
  }
  std::uint8_t of(std::uint32_t pixel) const {
    // Scales to 0–255 with rounding: with max 31, value 31 gives (7905 + 15) / 31 = 255, and value
    // 16 gives 4095 / 31 = 132.
    return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

// Screens of other depths (15 and 16 bits per pixel, 30-bit colour): opaque
// pixels by the visual's masks, in rows padded as the server pads them.
utils::Result<RgbaFrame> other_depth(const Connection& c, const std::uint8_t* data, std::size_t length,
                                     std::uint8_t depth, std::uint16_t width, std::uint16_t height) {
  const xcb_format_t* format = pixmap_format(c, depth);
  const xcb_visualtype_t* visual = true_colour_visual(c, depth);
  // Only 16 and 32 bits per pixel are read; packed 24-bit formats, for one, are refused.
  if (!format || !visual || (format->bits_per_pixel != 16 && format->bits_per_pixel != 32))
    return utils::Error{"unsupported pixel format of depth " + std::to_string(depth)};
  const std::size_t bytes = format->bits_per_pixel / 8, pad = std::max<std::size_t>(format->scanline_pad / 8, 1);
  // Rows are rounded up to the scanline pad: 3 pixels of 2 bytes with a 32-bit pad take 8 bytes,
  // not 6. Pads below one byte count as 1.
  const std::size_t stride = (std::size_t(width) * bytes + pad - 1) / pad * pad;
  if (length < stride * height) return utils::Error{"short image from the X server"};
  const bool lsb_first = xcb_get_setup(c.get())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  RgbaFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t(width) * height * 4);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = data + y * stride + x * bytes;
      std::uint32_t pixel = 0;
      // Assembles the pixel value from the server's byte order. With LSB first, p[0] is the lowest
      // byte.
      for (std::size_t k = 0; k < bytes; ++k) pixel |= std::uint32_t(p[lsb_first ? k : bytes - 1 - k]) << (8 * k);
      std::uint8_t* o = frame.pixels.data() + (y * width + x) * 4;
      o[0] = red.of(pixel);
      o[1] = green.of(pixel);
      o[2] = blue.of(pixel);
      o[3] = 255;
    }
  return frame;
}

// Takes ownership of failure and frees it; a null failure means the reply was simply missing.
utils::Error refused(xcb_generic_error_t* failure) {
  utils::Error error{failure ? "the X server refused the image (error " + std::to_string(failure->error_code) + ")"
                             : "the X server gave no image"};
  std::free(failure);
  return error;
}

// An image as the server wrote it, `length` bytes of Z-pixmap rows, as RGBA.
utils::Result<RgbaFrame> to_rgba(const Connection& c, const std::uint8_t* data, std::size_t length, std::uint8_t depth,
                                 std::uint16_t width, std::uint16_t height) {
  // Depths 24 and 32 at 32 bits per pixel take the direct path below. Every other depth, 30-bit
  // colour among them, goes through the visual's masks.
  if ((depth != 24 && depth != 32) || bits_per_pixel(c, depth) != 32)
    return other_depth(c, data, length, depth, width, height);
  const std::size_t count = std::size_t(width) * height;
  if (length < count * 4) return utils::Error{"short image from the X server"};
  const bool lsb_first = xcb_get_setup(c.get())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  RgbaFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = data + i * 4;
    // 0xAARRGGBB in the server's byte order.
    std::uint8_t a = lsb_first ? p[3] : p[0], r = lsb_first ? p[2] : p[1], g = lsb_first ? p[1] : p[2],
                 b = lsb_first ? p[0] : p[3];
    // At depth 24 the top byte carries no alpha, so the pixel is opaque.
    if (depth == 24) {
      a = 255;
    } else if (a != 0 && a != 255) {
      r = static_cast<std::uint8_t>(std::min(255, (r * 255 + a / 2) / a));
      g = static_cast<std::uint8_t>(std::min(255, (g * 255 + a / 2) / a));
      b = static_cast<std::uint8_t>(std::min(255, (b * 255 + a / 2) / a));
    }
    std::uint8_t* o = frame.pixels.data() + i * 4;
    o[0] = r;
    o[1] = g;
    o[2] = b;
    o[3] = a;
  }
  return frame;
}

}  // namespace

// Plain GetImage of all planes in Z-pixmap format. Errors are reported with the server's error
// code when there is one.
utils::Result<RgbaFrame> read_rgba(const Connection& c, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                   std::uint16_t width, std::uint16_t height) {
  xcb_generic_error_t* failure = nullptr;
  auto image = reply(xcb_get_image_reply(
      c.get(), xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u), &failure));
  if (!image) return refused(failure);
  return to_rgba(c, xcb_get_image_data(image.get()), std::size_t(xcb_get_image_data_length(image.get())),
                 image->depth, width, height);
}

bool has_shm(const Connection& c) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_shm_id);
  if (!ext || !ext->present) return false;
  return reply(xcb_shm_query_version_reply(c.get(), xcb_shm_query_version(c.get()), nullptr)) != nullptr;
}

// Creates a private segment, maps it here and has the server attach it, all before handing it out.
// A failure at any step undoes what was done before it.
utils::Result<std::unique_ptr<ShmSegment>> ShmSegment::attach(const Connection& c, std::size_t bytes) {
  // A request of 0 bytes would fail shmget, so 4 bytes is the minimum.
  bytes = std::max<std::size_t>(bytes, 4);
  const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmid < 0) return utils::Error{std::string("no shared memory segment of that size: ") + std::strerror(errno)};
  void* address = shmat(shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int failure = errno;
    shmctl(shmid, IPC_RMID, nullptr);
    return utils::Error{std::string("the shared memory could not be mapped: ") + std::strerror(failure)};
  }
  const xcb_shm_seg_t xid = xcb_generate_id(c.get());
  auto error = reply(xcb_request_check(c.get(), xcb_shm_attach_checked(c.get(), xid, shmid, 0)));
  // Removal is marked only after the server's attach is confirmed, so the id is still valid while
  // the server attaches. From here on, the segment is freed once both sides have detached, even if
  // the process ends first.
  shmctl(shmid, IPC_RMID, nullptr);
  // A broken connection counts as failure too, since no error reply can arrive over it.
  if (error || c.broken()) {
    shmdt(address);
    return utils::Error{error ? "the X server could not attach the shared memory (error " +
                                    std::to_string(error->error_code) + ")"
                              : "the display connection has closed"};
  }
  return std::unique_ptr<ShmSegment>(new ShmSegment(c, static_cast<std::uint8_t*>(address), bytes, xid));
}

// The detach is flushed because no reply would send it; only then is the local mapping dropped.
ShmSegment::~ShmSegment() {
  xcb_shm_detach(c_.get(), xid_);
  xcb_flush(c_.get());
  shmdt(address_);
}

// Shared memory is used only when the caller asked for it and the server has the extension.
ImageReader::ImageReader(const Connection& c, Transfer transfer)
    : c_(c), shm_(transfer == Transfer::shared_memory_where_possible && has_shm(c)) {}

ImageReader::~ImageReader() = default;

// Reuses the segment when it is large enough for the image, and otherwise replaces it with a
// larger one.
const ShmSegment* ImageReader::segment_of(std::size_t bytes) {
  if (segment_ && segment_->size() >= bytes) return segment_.get();
  segment_.reset();  // the smaller one goes before the larger is made
  auto made = ShmSegment::attach(c_, bytes);
  if (made) {
    segment_ = std::move(made).value();
    return segment_.get();
  }
  // After one failed attach, this reader keeps to plain reads and does not try again.
  shm_ = false;
  utils::debug_log::dropped("zembro_lib::platform::x11::connection",
                            "images are read without shared memory, over the connection", made.error());
  return nullptr;
}

utils::Result<RgbaFrame> ImageReader::read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                           std::uint16_t width, std::uint16_t height) {
  // Four bytes a pixel hold the rows of every depth read here, padding included.
  const ShmSegment* segment = shm_ ? segment_of(std::size_t(width) * height * 4) : nullptr;
  if (!segment) return read_rgba(c_, drawable, x, y, width, height);
  xcb_generic_error_t* failure = nullptr;
  auto image = reply(xcb_shm_get_image_reply(
      c_.get(),
      xcb_shm_get_image(c_.get(), drawable, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id(), 0),
      &failure));
  if (!image) return refused(failure);
  // The length passed on is the smaller of the server's stated size and the segment's size, so
  // to_rgba never reads past the segment.
  return to_rgba(c_, segment->data(), std::min<std::size_t>(image->size, segment->size()), image->depth, width,
                 height);
}

}  // namespace zembro_lib::platform::x11
