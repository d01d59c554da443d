#include "capture/event_tracker/event_tracker.h"

#include <stdexcept>
#include <system_error>
#include <thread>

#include "framework/log.h"

namespace zembro_lib::event_tracker {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::event_tracker");
  return logger;
}

TrackerEventType type_of(platform::TapEventKind kind) {
  switch (kind) {
    case platform::TapEventKind::LeftMouseDown: return TrackerEventType::LeftMouseDown;
    case platform::TapEventKind::RightMouseDown: return TrackerEventType::RightMouseDown;
    case platform::TapEventKind::LeftMouseDragged: return TrackerEventType::LeftMouseDragged;
    case platform::TapEventKind::RightMouseDragged: return TrackerEventType::RightMouseDragged;
    case platform::TapEventKind::ScrollWheel: return TrackerEventType::ScrollWheel;
  }
  return TrackerEventType::Disable;
}

// The tap thread: watches for the rest of the process. It only reads the
// flag and sends on the unbounded channel, so it never waits on anyone.
void run_tap(const std::shared_ptr<platform::EventTap>& tap, const utils::Sender<TrackerEvent>& sender,
             const std::shared_ptr<std::atomic<bool>>& listening) {
  platform::EventTap::Observer observer{
      [&] { return listening->load(std::memory_order_seq_cst); },
      [&](const platform::TapEvent& e) {
        try {
          sender.send(TrackerEvent{e.pid, type_of(e.kind), {e.x, e.y}});
        } catch (const std::exception& error) {
          log()->error("Failed to send event: {}", error.what());
        }
      }};
  try {
    if (const auto ran = tap->run(observer); !ran)
      log()->error("Failed to create event tap: {}", ran.error());
    else
      log()->error("Event tap ended: the display connection was closed");
  } catch (const std::exception& error) {  // the thread is detached: nothing may escape it
    log()->error("Failed to create event tap: {}", error.what());
  }
}

}  // namespace

EventTracker::EventTracker(std::pair<utils::Sender<TrackerEvent>, utils::Receiver<TrackerEvent>> ends,
                           std::shared_ptr<platform::EventTap> tap)
    : sender(std::move(ends.first)),
      receiver(std::move(ends.second)),
      is_listening(std::make_shared<std::atomic<bool>>(false)),
      is_initialized(std::make_shared<std::atomic<bool>>(false)),
      tap_(std::move(tap)) {}

EventTracker EventTracker::create(std::shared_ptr<platform::EventTap> tap) {
  return EventTracker(utils::channel<TrackerEvent>(), tap ? std::move(tap) : platform::make_event_tap());
}

void EventTracker::init() {
  if (is_initialized->load()) return;
  try {
    std::thread(run_tap, tap_, sender, is_listening).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  is_initialized->store(true);
}

void EventTracker::emit_video_short_cut(bool on) const {
  // Cannot fail: the tracker holds the receiving end, so the channel stays open.
  sender.send(TrackerEvent{0, TrackerEventType::video_short_cut(on), {0.0, 0.0}});
  log()->info("Emitting video short cut event");
}

}  // namespace zembro_lib::event_tracker
