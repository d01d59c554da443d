#pragma once
// A system-wide observer of mouse presses and scrolling. It only watches:
// nothing is grabbed, every event still reaches the application it is for.

#include <cstdint>
#include <functional>
#include <memory>

#include "utils/result.h"

namespace zembro_lib::platform {

enum class TapEventKind : std::uint8_t {
  LeftMouseDown,
  RightMouseDown,
  LeftMouseDragged,
  RightMouseDragged,
  ScrollWheel,  // one per wheel step
};

struct TapEvent {
  TapEventKind kind = TapEventKind::LeftMouseDown;
  std::int64_t pid = 0;  // process of the top-level window under the pointer; 0 when unknown
  double x = 0;          // pointer position, global display coordinates in points
  double y = 0;
};

class EventTap {
 public:
  struct Observer {
    // Asked first for each event; false skips the event before its position
    // and process are looked up.
    std::function<bool()> wanted;
    std::function<void(const TapEvent&)> deliver;
  };

  virtual ~EventTap() = default;

  // Watches on the calling thread and calls the observer there for every
  // press and wheel step, for as long as the display lives. Fails at once
  // when the tap cannot be set up (no display, no suitable input extension);
  // succeeds when the display connection ends.
  virtual utils::Result<void> run(const Observer& observer) = 0;
};

// The X11 tap; cheap to make, it connects only in `run`.
std::shared_ptr<EventTap> make_event_tap();

}  // namespace zembro_lib::platform
