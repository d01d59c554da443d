#pragma once
// Runs the raising script that brings another application's window to the
// front.
//
// On X11 the script is a POSIX shell script using xdotool (and xwininfo for
// window geometry) where System Events would be used: it activates a window of the process, then raises the
// process's only window, or else the first whose title contains the given
// title and whose position and size equal the given ones. It is written to a
// fresh temporary file, run by /bin/sh with the seven arguments (no shell
// command line in between) and removed again. Its labels go to its standard
// error. The bounds are in points; the script turns the pixels that xwininfo
// tells into points with the display scale it is given in its environment.

#include <array>
#include <string>

#include "utils/result.h"

namespace zembro_lib::platform {

// process id, title, x, y, width, height, "true"
using RaiseArguments = std::array<std::string, 7>;

// Why the window was not raised; the caller tells the kinds apart.
struct RaiseFailure {
  enum class Kind {
    script_failed,       // detail: the script's standard error
    not_started,         // detail: the system's error
    temp_not_created,
    temp_not_written,
  };
  Kind kind = Kind::script_failed;
  std::string detail;
};
using RaiseResult = utils::Result<void, RaiseFailure>;

class WindowRaiser {
 public:
  virtual ~WindowRaiser() = default;
  // Blocks until the script has ended; there is no time-out.
  virtual RaiseResult run(const RaiseArguments& arguments) = 0;
};

// The system's, or the fake a test installed (fake/fake_guard.h).
WindowRaiser& window_raiser();

}  // namespace zembro_lib::platform
