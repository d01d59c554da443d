#pragma once
// The two operating-system permissions the recorder needs. On X11 there is no
// permission system: screen capture counts as granted when the X server lets
// the program read the screen, accessibility when the XInput2 extension (which
// both input sources use) is present.

namespace zembro_lib::platform {

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual bool screen_capture_granted() = 0;  // in place of the screen-recording preflight
  virtual bool accessibility_trusted() = 0;   // in place of the accessibility trust check
};

// The system's, or the fake a test installed (fake/fake_guard.h).
Permissions& permissions();

}  // namespace zembro_lib::platform
