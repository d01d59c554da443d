#pragma once
// What a window is made with. One record per window; the framework maps each
// setting to its GTK/X11 counterpart when the window is built.

#include <optional>
#include <string>

namespace framework {

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // path of an application page in the asset table
  std::string title;
  double width = 800;   // inner size in points
  double height = 600;
  std::optional<double> x;  // position in points on the primary monitor
  std::optional<double> y;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool focus = true;  // takes the focus when shown
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  // Left out of the program's own screen captures; other programs' captures
  // on X11 cannot be kept from seeing the window.
  bool content_protected = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool light_theme = false;
};

}  // namespace framework
