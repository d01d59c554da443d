#pragma once
// Whether the program's own windows hold the focus: both capture paths drop
// presses made on them.

#include "framework/app.h"

namespace zembro_lib::capture {

// Whether one of the application's own windows has the focus; a window that
// cannot say counts as not focused. Waits for the main thread.
bool own_window_focused(const framework::App& app);

}  // namespace zembro_lib::capture
