#pragma once
// Shared xcb plumbing: connections, atoms by name, and the window properties
// that several platform sources read.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/rgba_frame.h"
#include "utils/content_protection.h"
#include "utils/result.h"

namespace zembro_lib::platform::x11 {

class Connection {
 public:
  // Connects to $DISPLAY; fails when no X server answers.
  static utils::Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  int screen_number() const { return screen_number_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  // XCB_ATOM_NONE when it cannot be made; remembered per connection.
  xcb_atom_t atom(std::string_view name) const;

 private:
  Connection(xcb_connection_t* connection, int screen_number);

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int screen_number_ = 0;
  mutable std::mutex atoms_lock_;
  mutable std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// One connection for the whole process (xcb connections are thread-safe);
// made anew when the previous one broke. Fails like Connection::open().
utils::Result<std::shared_ptr<Connection>> shared_connection();

// A reply that frees itself.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* raw) { return Reply<T>(raw, &std::free); }

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;  // 8, 16 or 32
  std::vector<std::uint8_t> bytes;
};

// The whole value of a property; absent when the window does not have it.
std::optional<Property> get_property(const Connection& c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY);
// The 32-bit items of a CARDINAL, WINDOW or ATOM property.
std::vector<std::uint32_t> get_u32_list(const Connection& c, xcb_window_t window, std::string_view property);
std::optional<std::uint32_t> get_u32(const Connection& c, xcb_window_t window, std::string_view property);

// _NET_WM_NAME, else WM_NAME (Latin-1 turned into UTF-8); absent when neither is set.
std::optional<std::string> window_title(const Connection& c, xcb_window_t window);
// The class part of WM_CLASS.
std::optional<std::string> window_class(const Connection& c, xcb_window_t window);
std::optional<std::uint32_t> window_pid(const Connection& c, xcb_window_t window);
bool has_net_wm_state(const Connection& c, xcb_window_t window, std::string_view state);
// Marked by the framework with utils::content_protected_atom = 1.
bool content_protected(const Connection& c, xcb_window_t window);

// The window manager's clients, front to back (_NET_CLIENT_LIST_STACKING
// reversed, or _NET_CLIENT_LIST when the other is missing).
std::vector<xcb_window_t> clients_front_to_back(const Connection& c);
bool viewable(const Connection& c, xcb_window_t window);

// A window's inside area in root coordinates, device pixels.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<PixelRect> root_rect(const Connection& c, xcb_window_t window);
// The ancestor that is a child of the root (the frame of a managed client).
xcb_window_t top_level_of(const Connection& c, xcb_window_t window);

// Whether the server offers MIT-SHM; whether it can reach this process's
// memory shows only when a segment is attached.
bool has_shm(const Connection& c);

// A System V shared-memory segment the server writes images into. It is
// marked for removal as soon as it is attached, so it goes with the last
// detach even when the program ends abnormally. The connection must outlive it.
class ShmSegment {
 public:
  // Fails when there is no such memory to be had or the server cannot attach
  // it (a display on another machine).
  static utils::Result<std::unique_ptr<ShmSegment>> attach(const Connection& c, std::size_t bytes);
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  std::uint8_t* data() const { return address_; }
  std::size_t size() const { return bytes_; }
  xcb_shm_seg_t id() const { return xid_; }

 private:
  ShmSegment(const Connection& c, std::uint8_t* address, std::size_t bytes, xcb_shm_seg_t xid)
      : c_(c), address_(address), bytes_(bytes), xid_(xid) {}

  const Connection& c_;
  std::uint8_t* address_;
  std::size_t bytes_;
  xcb_shm_seg_t xid_;
};

// Reads a rectangle of a drawable (a window or pixmap of any true-colour
// depth: 24 and 32, also 15, 16 and 30) as straight RGBA; depth 32 is taken
// as premultiplied alpha, as X11 ARGB visuals are, anything else as opaque.
// Fails when the server refuses or the format is unknown.
utils::Result<RgbaFrame> read_rgba(const Connection& c, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                   std::uint16_t width, std::uint16_t height);

// The same read through shared memory: a whole screen at 4K is 33 MB, which
// then never crosses the connection. The segment is kept for the next read
// and grown when a larger one comes; where the server cannot attach one (no
// MIT-SHM, a remote display) the reads are plain ones from then on. One read
// at a time.
class ImageReader {
 public:
  enum class Transfer { shared_memory_where_possible, plain };
  explicit ImageReader(const Connection& c, Transfer transfer = Transfer::shared_memory_where_possible);
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  utils::Result<RgbaFrame> read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                                std::uint16_t height);
  // False once it has fallen back to plain reads.
  bool shared_memory() const { return shm_; }

 private:
  const ShmSegment* segment_of(std::size_t bytes);

  const Connection& c_;
  bool shm_;
  std::unique_ptr<ShmSegment> segment_;
};

// Device pixels per point: the toolkit's window scale, which the program's
// own windows use: GDK_SCALE when set, else the desktop's XSETTINGS
// Gdk/WindowScalingFactor, else 1. X11 has one scale for all displays.
// Every conversion between pixels and points takes it from here.
float scale_factor(const Connection& c);
// The same on the shared connection; 1 when no display answers.
float scale_factor();

// Root pixels to points: whole points truncated toward zero, as window and
// display bounds are given.
std::int32_t to_points(std::int32_t pixels, float scale);

}  // namespace zembro_lib::platform::x11
