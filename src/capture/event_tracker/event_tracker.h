#pragma once
// The event-tap tracker: once started, a thread watches mouse presses and
// scrolling of every application and, while the tracker is switched on,
// sends each as a TrackerEvent on the tracker's channel. The video path's
// listeners receive from copies of `receiver`; the video-slide switch sends
// its own events into the same channel.

#include <atomic>
#include <concepts>
#include <memory>

#include "capture/event_tracker/tracker_event.h"
#include "platform/event_tap.h"
#include "utils/thread_channel.h"

namespace zembro_lib::event_tracker {

class EventTracker {
 public:
  // A fresh channel and both flags false; no thread yet. The tap is the
  // system's unless a test gives its own.
  static EventTracker create(std::shared_ptr<platform::EventTap> tap = nullptr);

  // Starts the tap thread the first time; later calls do nothing. Throws
  // std::runtime_error("failed to spawn thread") when no thread can be
  // started, and the tracker then stays uninitialised.
  void init();

  void enable() const { is_listening->store(true, std::memory_order_seq_cst); }
  void disable() const { is_listening->store(false, std::memory_order_seq_cst); }

  // Sends a VideoShortCut event, whether the tracker is switched on or not.
  void emit_video_short_cut(bool on) const;

  utils::Sender<TrackerEvent> sender;
  utils::Receiver<TrackerEvent> receiver;
  std::shared_ptr<std::atomic<bool>> is_listening;    // the tap forwards events only while set
  std::shared_ptr<std::atomic<bool>> is_initialized;  // the tap thread has been started; never reset

 private:
  EventTracker(std::pair<utils::Sender<TrackerEvent>, utils::Receiver<TrackerEvent>> ends,
               std::shared_ptr<platform::EventTap> tap);
  std::shared_ptr<platform::EventTap> tap_;
};

// What the recording control needs of a tracker.
template <typename T>
concept EventTrackerHandles = requires(T tracker) {
  { T::create() } -> std::same_as<T>;
  tracker.init();
};
static_assert(EventTrackerHandles<EventTracker>);

}  // namespace zembro_lib::event_tracker
