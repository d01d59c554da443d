#include "capture/event_tracker/tracker_event.h"

#include "utils/text.h"

namespace zembro_lib::event_tracker {

std::string to_string(TrackerEventType type) {
  switch (type.kind()) {
    case TrackerEventType::VideoShortCut: return type.video_on() ? "VideoShortCut(true)" : "VideoShortCut(false)";
    case TrackerEventType::ScrollWheel: return "ScrollWheel";
    case TrackerEventType::LeftMouseDown: return "LeftMouseDown";
    case TrackerEventType::RightMouseDown: return "RightMouseDown";
    case TrackerEventType::LeftMouseDragged: return "LeftMouseDragged";
    case TrackerEventType::RightMouseDragged: return "RightMouseDragged";
    case TrackerEventType::Disable: return "Disable";
  }
  return "Unknown";
}

std::string to_string(const TrackerEvent& event) {
  return "TrackerEvent { pid: " + std::to_string(event.pid) + ", event_type: " + to_string(event.event_type) +
         ", location: (" + utils::text::debug_float(event.location.first) + ", " + utils::text::debug_float(event.location.second) + ") }";
}

std::ostream& operator<<(std::ostream& out, TrackerEventType type) { return out << to_string(type); }
std::ostream& operator<<(std::ostream& out, const TrackerEvent& event) { return out << to_string(event); }

}  // namespace zembro_lib::event_tracker
