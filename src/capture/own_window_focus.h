#pragma once
// Whether a press lands on the program's own windows: both capture paths
// drop presses made on them.

#include <cstdint>

namespace zembro_lib::capture {

// Whether a press at the point lands on one of the program's own windows
// (the top-level under it belongs to this process). This, not the focus,
// tells a press on them on X11: a press on the desktop leaves the focus
// where it was, on one of ours as often as not, and the focus that a press
// on another program's window moves reaches our windows' state only once
// the main thread has got to it. Waits for nobody.
bool press_on_own_window(std::int32_t x, std::int32_t y);
// The same for a press seen on `top_level` (a child of the root, 0: the
// desktop), as the press found it: no question about the point now.
bool press_on_own_window(std::uint32_t top_level);

}  // namespace zembro_lib::capture
