#include "capture/own_window_focus.h"

#include <exception>

namespace zembro_lib::capture {

bool own_window_focused(const framework::App& app) {
  for (const auto& label : app.window_labels()) {
    try {
      const auto window = app.get_window(label);
      if (window && window->is_focused()) return true;
    } catch (const std::exception&) {
      // Gone meanwhile: not focused.
    }
  }
  return false;
}

}  // namespace zembro_lib::capture
