#pragma once
// System-wide keyboard shortcuts on X11: each shortcut is grabbed on the root
// window (also with NumLock and CapsLock on) by a thread with its own X
// connection; presses and releases are handed to the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework::global_shortcut {

struct Shortcut {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  std::string code;  // "KeyI", "KeyV", "Digit1", "F5", ...

  // "shift+control+alt+KeyI": modifiers in the order shift, control, alt, super.
  std::string text() const;
};

// Parses "CmdOrCtrl+Shift+Alt+I"; CmdOrCtrl is Control here. Nothing for an
// unknown modifier or key.
std::optional<Shortcut> parse(const std::string& accelerator);

using Handler = std::function<void(const Shortcut& shortcut, bool pressed)>;

// Starts grabbing; answers false when there is no X server. Grabs another
// program already holds are skipped.
bool start(std::vector<Shortcut> shortcuts, Handler handler);

}  // namespace framework::global_shortcut
