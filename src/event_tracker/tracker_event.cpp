/*
 * Renders tracker events as readable text for logs and streams. The to_string overloads build the
 * text and the operator<< overloads forward to them. An event prints its pid, its type's name and
 * its location, with each coordinate written by float_text.
 */
#include "event_tracker/tracker_event.h"

#include <charconv>
#include <cmath>

namespace zembro_lib::event_tracker {
namespace {

// Shortest text that reads back as the same value, never in exponent form,
// with at least one decimal.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  // Fixed format without a precision gives the shortest digits that read back as the same double.
  // On failure the text is left empty.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Whole values print without a point, so 3.0 becomes "3" and then "3.0" here.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string to_string(TrackerEventType type) {
  switch (type.kind()) {
    // Only this kind carries a flag, so it is the only one whose text depends on the value.
    case TrackerEventType::VideoShortCut: return type.video_on() ? "VideoShortCut(true)" : "VideoShortCut(false)";
    case TrackerEventType::ScrollWheel: return "ScrollWheel";
    case TrackerEventType::LeftMouseDown: return "LeftMouseDown";
    case TrackerEventType::RightMouseDown: return "RightMouseDown";
    case TrackerEventType::LeftMouseDragged: return "LeftMouseDragged";
    case TrackerEventType::RightMouseDragged: return "RightMouseDragged";
    case TrackerEventType::Disable: return "Disable";
  }
  // Reached only for a kind outside the listed enumerators, since the switch has no default.
  return "Unknown";
}

std::string to_string(const TrackerEvent& event) {
  return "TrackerEvent { pid: " + std::to_string(event.pid) + ", event_type: " + to_string(event.event_type) +
         ", location: (" + float_text(event.location.first) + ", " + float_text(event.location.second) + ") }";
}

std::ostream& operator<<(std::ostream& out, TrackerEventType type) { return out << to_string(type); }
std::ostream& operator<<(std::ostream& out, const TrackerEvent& event) { return out << to_string(event); }

}  // namespace zembro_lib::event_tracker
