#pragma once
// Brings another application's window to the front through the raising script.

#include <cstdint>

namespace zembro_lib::services::focus_window {

// Finds the window among the recordable ones and runs the script on it;
// returns when the script has ended and never fails.
void bring_window_to_focus(std::uint32_t window_number);

}  // namespace zembro_lib::services::focus_window
