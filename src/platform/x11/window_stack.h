#pragma once
// The screen as Composite + Render can rebuild it from the windows' own
// pixels: the shown top-level windows bottom to top over the root's
// background. The display image and the capture stream both compose from it
// what the screen shows without the program's content-protected windows.

#include <memory>
#include <vector>

#include <xcb/render.h>
#include <xcb/xcb.h>

#include "platform/x11/connection.h"
#include "utils/result.h"

namespace zembro_lib::platform::x11 {

// Top-level windows keep their own pixels only while somebody redirects them.
// Without a compositor this process does, automatically (the server still
// paints the screen), for as long as the given connection lives.
void ensure_redirected(const std::shared_ptr<Connection>& c);

class WindowStack {
 public:
  struct Layer {
    xcb_window_t window = XCB_WINDOW_NONE;
    PixelRect outer;  // root coordinates, border included
    xcb_render_pictformat_t format = 0;
    bool translucent = false;
    bool content_protected = false;  // the window or one of its first descendants is marked
    // Made on first use: the window's named pixmap (none when it is not
    // redirected) and a picture of it.
    xcb_pixmap_t pixmap = XCB_PIXMAP_NONE;
    xcb_render_picture_t picture = XCB_RENDER_PICTURE_NONE;
  };

  // Reads the stack with a few batched round trips; `status()` fails when
  // the screen cannot be composed at all.
  explicit WindowStack(const Connection& c);
  ~WindowStack();
  WindowStack(const WindowStack&) = delete;
  WindowStack& operator=(const WindowStack&) = delete;

  const utils::Result<void>& status() const { return status_; }
  const std::vector<Layer>& layers() const { return layers_; }
  bool any_protected() const;

  // A new pixmap of the root's depth holding `area` of the screen without the
  // protected windows; the caller frees it. XCB_PIXMAP_NONE when `status()`
  // failed or the area is empty or too large for X.
  xcb_pixmap_t compose(const PixelRect& area);

 private:
  void make_pictures(const PixelRect& area);

  const Connection& c_;
  utils::Result<void> status_;
  std::vector<Layer> layers_;  // bottom to top
  xcb_render_pictformat_t root_format_ = 0;
  xcb_pixmap_t background_ = XCB_PIXMAP_NONE;  // the wallpaper setter's, not ours
  xcb_render_picture_t background_picture_ = XCB_RENDER_PICTURE_NONE;
  bool background_tried_ = false;
};

// Whether two rectangles share a pixel, and the shared part.
bool overlaps(const PixelRect& a, const PixelRect& b);
PixelRect intersection(const PixelRect& a, const PixelRect& b);

}  // namespace zembro_lib::platform::x11
