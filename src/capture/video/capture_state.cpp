// The video path's shared state and the operations that start, pause and
// stop it.

#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "capture/capture_record.h"
#include "capture/events.h"
#include "framework/log.h"
#include "capture/video/capture.h"
#include "capture/video/capture_log.h"
#include "capture/focus_window.h"
#include "capture/step_folder.h"
#include "capture/step_dto.h"
#include "utils/process_lifetime.h"

namespace zembro_lib::recorder::capture {
namespace {

// Replaces one field's value under that field's own lock only; reset_state calls it field by
// field, so a reader can briefly see some fields reset and others not yet.
template <typename T>
void store(Locked<T>& field, T value) {
  std::lock_guard lock(field.lock);
  field.value = std::move(value);
}

// Without the log line of `set_capture_status`.
void write_status(CaptureStatus status) {
  auto& s = capture_state();
  std::lock_guard lock(s.status.lock);
  s.status.value = status;
  s.status_changed.notify_all();
}

// The step folder, emptied for the new recording (not while it holds a
// cut-off capture). Failures are logged and the recording starts all the same.
std::filesystem::path clear_step_folder(const framework::App& app) {
  std::filesystem::path folder;
  try {
    folder = zembro_lib::capture::get_folder_path(app);
  } catch (const std::exception& e) {
    log()->error("Failed to get cache directory: {}", e.what());
    // The folder stays an empty path here, and start still hands that path to the frame thread.
    return folder;
  }
  if (zembro_lib::capture::capture_record::current().cut_off_pending()) {
    // Those files are the user's until they finish or discard that capture.
    log()->info("The step folder holds an unfinished capture; it is not emptied");
    return folder;
  }
  // Only the step files go: whatever else the user left there stays.
  const auto removed = zembro_lib::capture::empty_step_folder(folder);
  if (removed.error) {
    log()->error("Failed to clear cache directory: {}", removed.error.message());
  } else {
    log()->info("Cache directory cleared successfully");
    // get_folder_path has made it the user's own folder again, where it was not.
    log()->info("Cache directory recreated");
  }
  return folder;
}

// The frame threads that run; a leaf lock.
struct FrameThreads {
  std::mutex lock;
  std::condition_variable changed;
  // Raised by start before a frame thread is made, and lowered with a notify when its body
  // returns; wait_for_frame_threads waits for it to reach zero.
  unsigned running = 0;
};

FrameThreads& frame_threads() { return utils::process_lifetime<FrameThreads>(); }

void emit_json(const std::string& event, const nlohmann::json& payload) {
  auto& handle = capture_state().app_handle;
  std::lock_guard lock(handle.lock);
  // The handle lock is held through the emit, so reset_state cannot clear the handle while an
  // event goes out; with no handle the event is only logged.
  if (!handle.value) {
    log()->info("App handle is none, skip event emit");
    return;
  }
  try {
    events::emit(event, payload);
    log()->info("Emitted message [{}]: {}", event, payload.dump());
  } catch (const std::exception& e) {
    log()->error("Failed to emit event: {}", nlohmann::json(e.what()).dump());
  }
}

}  // namespace

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = framework::log::get("zembro_lib::recorder::capture");
  return logger;
}

CaptureState& capture_state() { return utils::process_lifetime<CaptureState>(); }

// Records how many exceptions were in flight at the take and whether the holder was already
// broken, so broken() reports the state before this take.
TrackerHolder::Guard::Guard(TrackerHolder& holder)
    : holder_(holder), lock_(holder.mutex_), exceptions_(std::uncaught_exceptions()), broken_(holder.broken_) {}

TrackerHolder::Guard::~Guard() {
  // More exceptions in flight than at the take means a throw made while this guard held the lock
  // is unwinding through it; the holder is then marked broken for every later take.
  if (std::uncaught_exceptions() > exceptions_) holder_.broken_ = true;
}

TrackerHolder& event_tracker_inst() { return utils::process_lifetime<TrackerHolder>(); }

void reset_state() {
  log()->info("Resetting state");
  CaptureState& s = capture_state();
  store(s.app_handle, std::optional<framework::App>{});
  write_status(CaptureStatus::Stopped);
  store(s.capture_target_type, std::uint32_t{0});
  store(s.target_id, std::uint32_t{0});
}

void set_capture_status(CaptureStatus status) {
  auto& field = capture_state().status;
  std::lock_guard lock(field.lock);
  field.value = status;
  capture_state().status_changed.notify_all();
  log()->info("Capture status set to {}", to_string(status));
}

void wait_while_paused() {
  auto& field = capture_state().status;
  std::unique_lock lock(field.lock);
  capture_state().status_changed.wait(lock, [&] { return field.value != CaptureStatus::Paused; });
}

bool if_paused_capture() {
  auto& field = capture_state().status;
  std::lock_guard lock(field.lock);
  return field.value == CaptureStatus::Paused;
}

bool if_stop_capture() {
  auto& field = capture_state().status;
  std::lock_guard lock(field.lock);
  const bool stop = field.value != CaptureStatus::Recording;
  if (stop) log()->info("Capture will be stopped");
  return stop;
}

bool frame_thread_running() {
  std::lock_guard lock(frame_threads().lock);
  return frame_threads().running > 0;
}

bool wait_for_frame_threads(std::chrono::steady_clock::time_point deadline) {
  auto& threads = frame_threads();
  std::unique_lock lock(threads.lock);
  // With a predicate, wait_until returns its value: true once running is 0, even at once, and
  // false when the deadline passes first.
  return threads.changed.wait_until(lock, deadline, [&] { return threads.running == 0; });
}

void emit_event(const std::string& event, bool payload) { emit_json(event, payload); }
void emit_event(const std::string& event, const std::string& payload) { emit_json(event, payload); }

void announce_video_failed(std::uint32_t step) {
  emit_event(services::step_dto::step_updated_event, services::step_dto::video_failed(step).to_text());
}

void start(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id) {
  reset_state();
  // Stored after reset_state, which empties the handle, so events sent from here on reach the
  // windows.
  store(capture_state().app_handle, std::optional<framework::App>(app));

  {
    auto holder = event_tracker_inst().lock();
    // Broken means an earlier taker threw while holding the lock; the log is flushed so the error
    // line survives the exit with code 1.
    if (holder.broken()) {
      log()->error("Failed lock EVENT_TRACKER_INST: {}", "poisoned lock: another task failed inside");
      framework::log::flush();
      std::exit(1);
    }
    if (!holder.tracker()) holder.tracker() = event_tracker::EventTracker::create();
    try {
      holder.tracker()->init();
    } catch (const std::exception&) {
      // Its answer is not used: without a tap the video-slide events still arrive.
    }
  }

  const std::filesystem::path folder = clear_step_folder(app);

  // The tracker is present here: the block above made it when missing, and nothing in this file
  // empties it.
  auto holder = event_tracker_inst().lock();
  holder.tracker()->enable();
  // Set before the listener starts, because a listener that gets an event while the status is
  // anything but Recording ends.
  set_capture_status(CaptureStatus::Recording);
  std::thread(listen_event_tracker).detach();
  services::focus_window::bring_window_to_focus(target_id);
  {
    // Counted before the thread exists, so wait_for_frame_threads cannot see zero before the
    // thread runs; if making the thread throws, the catch takes the count back and rethrows, and
    // no recording event is sent.
    std::lock_guard lock(frame_threads().lock);
    ++frame_threads().running;
  }
  try {
    std::thread([folder, capture_target_type, target_id] {
      start_capture_frames(folder, capture_target_type, target_id);
      auto& threads = frame_threads();
      std::lock_guard lock(threads.lock);
      --threads.running;
      threads.changed.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(frame_threads().lock);
    --frame_threads().running;
    throw;
  }
  emit_event("recording", true);
}

void pause(bool paused) {
  auto holder = event_tracker_inst().lock();
  auto& status = capture_state().status;
  // The tracker lock is taken before the status lock, the order stop also keeps through
  // set_capture_status, so the tap switch and the status write happen together for takers of
  // either lock.
  std::lock_guard status_lock(status.lock);
  // Before any start there is no tracker, and pausing changes nothing, the status included.
  if (!holder.tracker()) return;
  if (paused) {
    holder.tracker()->disable();
    status.value = CaptureStatus::Paused;
    capture_state().status_changed.notify_all();
  } else {
    holder.tracker()->enable();
    status.value = CaptureStatus::Recording;
    capture_state().status_changed.notify_all();
    // A fresh listener, because the earlier one ends on the first event it gets while the status
    // is not Recording, as during the pause.
    std::thread(listen_event_tracker).detach();
  }
}

void stop() {
  auto holder = event_tracker_inst().lock();
  if (holder.tracker()) holder.tracker()->disable();
  // The frame thread routes frames until it sees Stopped, then finishes the step encoders and
  // resets the state.
  set_capture_status(CaptureStatus::Stopped);
}

void enable_video_slide_recording() {
  auto holder = event_tracker_inst().lock();
  if (!holder.tracker()) return;
  // The slide event is sent, then the tap is turned off for the slide;
  // disable_video_slide_recording sends the end event and turns the tap back on.
  holder.tracker()->emit_video_short_cut(true);
  holder.tracker()->disable();
}

void disable_video_slide_recording() {
  auto holder = event_tracker_inst().lock();
  if (!holder.tracker()) return;
  holder.tracker()->emit_video_short_cut(false);
  holder.tracker()->enable();
}

}  // namespace zembro_lib::recorder::capture
