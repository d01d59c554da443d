// The listener threads: tap events become the video path's step number and
// frame mode. Several listeners may live at once (one more per start and per
// resume); they share the tracker's channel, each event reaching one of them.

#include <cmath>
#include <cstdio>
#include <mutex>

#include "capture/video/capture.h"
#include "capture/video/capture_log.h"
#include "capture/get_active_window_data.h"
#include "capture/own_window_focus.h"
#include "capture/step_counter.h"
#include "platform/press_target.h"
#include "utils/json.h"
#include "platform/target_lookup.h"

namespace zembro_lib::recorder::capture {
namespace {

using event_tracker::TrackerEvent;
using event_tracker::TrackerEventType;

// Guards the override, which set_own_window_focus_query may replace on one thread while listener
// threads read it.
std::mutex focus_query_lock;
FocusQuery focus_query_override;

// The press or scroll landed on one of the program's own windows, as the
// screenshot path tells its presses (see press_on_own_window).
bool on_own_window(const framework::App& app, double x, double y) {
  // The query is copied under the lock and called outside it; with no override set, the press
  // point is floored to whole pixels and clamped to int for press_on_own_window.
  FocusQuery query;
  {
    std::lock_guard lock(focus_query_lock);
    query = focus_query_override;
  }
  return query ? query(app) : zembro_lib::capture::press_on_own_window(platform::saturate_i32(std::floor(x)),
                                                                        platform::saturate_i32(std::floor(y)));
}

// Whole lines straight to standard output, not to the log.
void print_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A missing key comes out as JSON null; values pass through json_to_string, so a string keeps its
// quotes, as the comparison in window_target_active expects.
std::string json_field(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return utils::json::json_to_string(it == record.end() ? nlohmann::json(nullptr) : *it);
}

// Allowed only when the active window's number equals target_id and the floored press point lands
// on that window. A missing record or an unparsable number refuses, and each refusal logs its
// reason.
bool window_target_active(double x, double y, std::uint32_t target_id) {
  const auto record = services::get_active_window_data::get_active_window_data();
  if (!record) {
    log()->info("Error getting active window data");
    return false;
  }
  const auto number = services::get_active_window_data::window_number(record.value());
  if (!number) {
    log()->info("[check_target_clicked] Unable to parse active window id, skip click tracking");
    return false;
  }
  log()->info("[check_target_clicked] Active window id: {} ({} - {}), target window id: {}", *number,
              json_field(record.value(), "app_name"), json_field(record.value(), "title"), target_id);
  if (*number != target_id) {
    log()->info("[check_target_clicked] Target window is not active, click tracking skipped");
    return false;
  }
  if (!platform::press_target().lands_on_window(platform::saturate_i32(std::floor(x)),
                                                platform::saturate_i32(std::floor(y)), target_id)) {
    log()->info("[check_target_clicked] Press is not on the target window, click tracking skipped");
    return false;
  }
  log()->info("[check_target_clicked] Click tracking allowed");
  const std::string path = json_field(record.value(), "process_name");
  // Only logged; the quoted comparison has no effect on the answer.
  log()->info("APP PATH {}, {}", path, path == "\"/System/Applications/iPhone Mirroring.app\"");
  return true;
}

// The monitor under the floored point must carry target_id; when no monitor is found there the
// answer is false.
bool screen_target_active(double x, double y, std::uint32_t target_id) {
  const auto monitor = platform::target_lookup::get_monitor_by_coordinates(platform::saturate_i32(std::floor(x)),
                                                                  platform::saturate_i32(std::floor(y)));
  if (monitor && monitor->id == target_id) {
    log()->info("[check_target_clicked] Target monitor is active, click tracking allowed");
    return true;
  }
  log()->info("[check_target_clicked] Target monitor is not active, skip click tracking");
  return false;
}

// Presses and slide switches move the step in the screenshot path, which
// numbers them for both paths (capture/step_counter.h); here only scrolling
// and drags change the mode of the current step.
void apply(const TrackerEvent& event) {
  // Presses are skipped and Disable returns in listen_event_tracker before apply is called, so
  // their cases do nothing.
  switch (event.event_type.kind()) {
    case TrackerEventType::LeftMouseDown:  // not passed here
    case TrackerEventType::RightMouseDown:
      break;
    case TrackerEventType::VideoShortCut:
      print_line("I AM VIDEO MODE");
      break;
    case TrackerEventType::ScrollWheel:
    case TrackerEventType::LeftMouseDragged:
    case TrackerEventType::RightMouseDragged:
      // Only scrolls and drags reach the shared step counter from this path.
      zembro_lib::capture::step_counter().scrolled();
      print_line("I AM VIDEO MODE");
      break;
    case TrackerEventType::Disable:
      break;
  }
}

}  // namespace

void set_own_window_focus_query(FocusQuery query) {
  std::lock_guard lock(focus_query_lock);
  focus_query_override = std::move(query);
}

// Lock order is target type, then target id, then app handle; the first two stay held through the
// window or screen test so that both values match. A capture_target_type of 1 selects the window
// test; any other value selects the monitor test.
bool check_target_clicked(double x, double y) {
  CaptureState& s = capture_state();
  std::lock_guard type_lock(s.capture_target_type.lock);
  std::lock_guard id_lock(s.target_id.lock);
  {
    std::lock_guard handle_lock(s.app_handle.lock);
    if (!s.app_handle.value) {
      log()->info("App handle is none, skip click tracking");
      return false;
    }
    if (on_own_window(*s.app_handle.value, x, y)) {
      log()->info("Quorvel window clicked, skip");
      return false;
    }
  }
  if (s.capture_target_type.value == 1) return window_target_active(x, y, s.target_id.value);
  return screen_target_active(x, y, s.target_id.value);
}

// Each turn copies the tracker's receiver under the holder's lock and waits on it outside that
// lock. The loop ends when the tracker is gone, the capture stops, or a Disable event passes the
// target check.
void listen_event_tracker() {
  for (;;) {
    std::optional<utils::Receiver<TrackerEvent>> receiver;
    {
      auto holder = event_tracker_inst().lock();
      if (!holder.tracker()) {
        log()->info("Tracker is none, skip event tracking loop iteration");
        return;
      }
      receiver = holder.tracker()->receiver;
    }
    const TrackerEvent event = receiver->recv();
    log()->info("Event received: {}", event_tracker::to_string(event));
    // Checked only once an event has arrived, so a stopped capture ends this thread at the next
    // event.
    if (if_stop_capture()) {
      log()->info("I AM DEAD EVENT TRACKER");
      return;
    }
    const auto kind = event.event_type.kind();
    if (kind == TrackerEventType::LeftMouseDown || kind == TrackerEventType::RightMouseDown) {
      log()->info("Press is numbered by the screenshot path, skip");
      continue;
    }
    const bool shortcut = kind == TrackerEventType::VideoShortCut;
    // A video shortcut bypasses the target check. Every other kind, Disable included, must land on
    // the capture target, or it is dropped.
    if (!shortcut && !check_target_clicked(event.location.first, event.location.second)) {
      log()->info("Event is not video short cut and target is not clicked, skip");
      continue;
    }
    log()->info("Tracker event received - : {}", event_tracker::to_string(event));
    if (event.event_type.kind() == TrackerEventType::Disable) {
      print_line("I AM DEAD EVENT TRACKER");
      return;
    }
    apply(event);
  }
}

}  // namespace zembro_lib::recorder::capture
