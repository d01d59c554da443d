#pragma once
// One global input event as the video path receives it from the event tap.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace zembro_lib::event_tracker {

class TrackerEventType {
 public:
  enum Kind : std::uint8_t {
    VideoShortCut,  // carries whether video-slide recording was switched on or off
    ScrollWheel,
    LeftMouseDown,
    RightMouseDown,
    LeftMouseDragged,
    RightMouseDragged,
    Disable,  // declared for the listener; nothing sends it
  };

  constexpr TrackerEventType() = default;
  // Every kind but VideoShortCut; that one is made with `video_short_cut`.
  constexpr TrackerEventType(Kind kind) : kind_(kind) {}  // implicit: a kind reads as its type
  static constexpr TrackerEventType video_short_cut(bool on) {
    TrackerEventType t(VideoShortCut);
    t.on_ = on;
    return t;
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool video_on() const { return on_; }  // false for every other kind
  constexpr bool operator==(const TrackerEventType&) const = default;

 private:
  Kind kind_ = LeftMouseDown;
  bool on_ = false;
};

struct TrackerEvent {
  std::int64_t pid = 0;  // target process; 0 for a switch event
  TrackerEventType event_type;
  std::pair<double, double> location{0.0, 0.0};  // global display coordinates; (0, 0) for a switch event

  bool operator==(const TrackerEvent&) const = default;
};

// The kind by its name, VideoShortCut(true) for a switch.
std::string to_string(TrackerEventType type);
// TrackerEvent { pid: 4711, event_type: LeftMouseDown, location: (812.5, 400.0) }
std::string to_string(const TrackerEvent& event);

std::ostream& operator<<(std::ostream& out, TrackerEventType type);
std::ostream& operator<<(std::ostream& out, const TrackerEvent& event);

}  // namespace zembro_lib::event_tracker
