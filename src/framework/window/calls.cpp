// The calls on one window. Each looks the window up on the main thread and
// waits there (app_detail::with_window); the one-line ones are written with
// the two macros below.

#include "framework/app_state.h"

namespace framework {

using app_detail::with_window;

// Holds only the application and label; each call resolves the label anew through with_window, so
// nothing about the window is cached here.
Window::Window(std::shared_ptr<AppState> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

// A call that changes the window: `body` runs with the record as `r`.
#define QUORVEL_WINDOW_ACTION(name, body) \
  void Window::name() const { with_window(app_, label_, [](WindowRecord& r) { body; }); }
// A call that answers `type`: `expression` is read with the record as `r`.
#define QUORVEL_WINDOW_QUERY(type, name, expression) \
  type Window::name() const { return with_window(app_, label_, [](WindowRecord& r) -> type { return expression; }); }

// The lambdas capture nothing and get the record by reference; is_maximizable follows the same
// rule as the window-manager functions, where maximizing needs resizing too.
QUORVEL_WINDOW_ACTION(hide, gtk_widget_hide(GTK_WIDGET(r.window)))
QUORVEL_WINDOW_ACTION(close, gtk_window_close(r.window))
QUORVEL_WINDOW_ACTION(set_focus, gtk_window_present(r.window))
QUORVEL_WINDOW_ACTION(minimize, gtk_window_iconify(r.window))
QUORVEL_WINDOW_ACTION(maximize, gtk_window_maximize(r.window))
QUORVEL_WINDOW_ACTION(unmaximize, gtk_window_unmaximize(r.window))

// An iconified window is mapped for GTK but not on screen for the user.
QUORVEL_WINDOW_QUERY(bool, is_visible, gtk_widget_get_visible(GTK_WIDGET(r.window)) && !r.minimized)
QUORVEL_WINDOW_QUERY(bool, is_minimized, r.minimized)
QUORVEL_WINDOW_QUERY(bool, is_focused, gtk_window_is_active(r.window))
QUORVEL_WINDOW_QUERY(bool, is_loaded, r.loaded)
QUORVEL_WINDOW_QUERY(bool, is_maximized, gtk_window_is_maximized(r.window))
QUORVEL_WINDOW_QUERY(bool, is_decorated, gtk_window_get_decorated(r.window))
QUORVEL_WINDOW_QUERY(bool, is_resizable, gtk_window_get_resizable(r.window))
QUORVEL_WINDOW_QUERY(bool, is_closable, gtk_window_get_deletable(r.window))
QUORVEL_WINDOW_QUERY(bool, is_minimizable, r.config.minimizable)
QUORVEL_WINDOW_QUERY(bool, is_maximizable, r.config.maximizable && r.config.resizable)
QUORVEL_WINDOW_QUERY(double, scale_factor, gtk_widget_get_scale_factor(GTK_WIDGET(r.window)))
QUORVEL_WINDOW_QUERY(void*, native, r.window)
QUORVEL_WINDOW_QUERY(bool, has_devtools, webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(r.view)))

#undef QUORVEL_WINDOW_ACTION
#undef QUORVEL_WINDOW_QUERY

void Window::show() const {
  with_window(app_, label_, [](WindowRecord& r) {
    gtk_widget_show_all(GTK_WIDGET(r.window));
    // show_all also shows the web view; the window is raised and focused only when it accepts
    // focus, so a window built without focus appears without taking it.
    if (gtk_window_get_accept_focus(r.window)) gtk_window_present(r.window);
  });
}

void Window::unminimize() const {
  with_window(app_, label_, [](WindowRecord& r) {
    gtk_window_deiconify(r.window);
    // present then raises and focuses the window after deiconifying.
    gtk_window_present(r.window);
  });
}

namespace {

// The frame the window manager draws around the window, in device pixels;
// empty before the window is realized.
GdkRectangle frame_extents(WindowRecord& r) {
  GdkRectangle frame{};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
  if (!gdk) return frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gdk_window_get_scale_factor(gdk);
  // Example at scale 2: a frame at 100,50 of 800×600 logical pixels gives 200,100 and 1600×1200.
  return {frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

}  // namespace

Size Window::inner_size() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Size {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(r.window));
    int w = 0, h = 0;
    gtk_window_get_size(r.window, &w, &h);
    // Logical size times the widget's scale, without the window manager's frame: 800×600 at scale
    // 2 gives 1600×1200.
    return {static_cast<double>(w * scale), static_cast<double>(h * scale)};
  });
}
Size Window::outer_size() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Size {
    const GdkRectangle frame = frame_extents(r);
    return {static_cast<double>(frame.width), static_cast<double>(frame.height)};
  });
}
Position Window::inner_position() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Position {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    // An unrealized window reports 0,0; otherwise the client area's screen origin, scaled like the
    // other getters.
    if (!gdk) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int scale = gdk_window_get_scale_factor(gdk);
    return {static_cast<double>(x * scale), static_cast<double>(y * scale)};
  });
}
Position Window::outer_position() const {
  return with_window(app_, label_, [](WindowRecord& r) -> Position {
    const GdkRectangle frame = frame_extents(r);
    return {static_cast<double>(frame.x), static_cast<double>(frame.y)};
  });
}
void Window::set_size(Size points) const {
  with_window(app_, label_, [points](WindowRecord& r) {
    // Values are truncated and passed unscaled, unlike the getters: at scale 2, set_size of
    // 800×600 later reads back as an inner size of 1600×1200.
    const int w = static_cast<int>(points.width), h = static_cast<int>(points.height);
    // A fixed-size window keeps its size through the view's size request.
    if (!gtk_window_get_resizable(r.window)) gtk_widget_set_size_request(GTK_WIDGET(r.view), w, h);
    gtk_window_resize(r.window, w, h);
  });
}
void Window::set_position(Position points) const {
  with_window(app_, label_, [points](WindowRecord& r) {
    gtk_window_move(r.window, static_cast<int>(points.x), static_cast<int>(points.y));
  });
}
void Window::center() const {
  with_window(app_, label_, [](WindowRecord& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    // The window's own monitor once realized, else the primary one; with neither, nothing moves.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(r.window, &w, &h);
    // Centred in the work area with integer halves: area x 0, width 1920 and window width 800 give
    // x 560.
    gtk_window_move(r.window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  });
}
void Window::start_dragging() const {
  with_window(app_, label_, [](WindowRecord& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The drag starts at the pointer's current screen position on the default seat, as if the
    // primary button were held there.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(r.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  });
}
std::string Window::title() const {
  return with_window(app_, label_, [](WindowRecord& r) -> std::string {
    const char* t = gtk_window_get_title(r.window);
    // A title never set reads as null and is returned empty.
    return t ? t : "";
  });
}
void Window::open_devtools() const {
  with_window(app_, label_, [](WindowRecord& r) {
    // Without developer extras the call does nothing, silently.
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(r.view)))
      webkit_web_inspector_show(webkit_web_view_get_inspector(r.view));
  });
}
void Window::eval(const std::string& script) const {
  with_window(app_, label_, [&](WindowRecord& r) {
    // What was sent to the pages before goes first.
    app_detail::deliver_outbox(*app_, PageOutbox::Pace::Now);
    app_detail::evaluate(r.view, script);
  });
}

}  // namespace framework
