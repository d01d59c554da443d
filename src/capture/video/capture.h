#pragma once
// The video path of a recording: its shared state, the operations the
// recording commands call (start, pause, stop), the listener threads that
// turn tap events into steps and frame modes, the frame thread that routes
// the capture stream's frames, and the encoder thread of each step.
//
// The threads and the order of the locks below: docs/threads.md.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/event_tracker/event_tracker.h"
#include "framework/app.h"
#include "platform/capture_stream.h"
#include "capture/video/capture_types.h"
#include "capture/video/encoder_channel.h"

namespace zembro_lib::recorder::capture {

// A value with a lock of its own.
template <typename T>
struct Locked {
  std::mutex lock;
  T value{};
};

// The video path's shared record; no lock covers two fields. Its step and
// frame mode are the shared step counter's (capture/step_counter.h).
struct CaptureState {
  Locked<CaptureStatus> status{.value = CaptureStatus::Stopped};
  std::condition_variable status_changed;  // with `status.lock`: every write of the status notifies
  Locked<std::uint32_t> capture_target_type;  // stored by the frame thread, 0 until then
  Locked<std::uint32_t> target_id;
  Locked<std::optional<framework::App>> app_handle;
};

// The one process-wide record, created on first use and never destroyed.
CaptureState& capture_state();

// The holder of the event-tap tracker: one lock around an optional tracker.
// Code that fails (throws) while holding the lock leaves it broken, and a
// broken lock stays broken; the first take in `start` ends the program then.
class TrackerHolder {
 public:
  class Guard {
   public:
    explicit Guard(TrackerHolder& holder);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    std::optional<event_tracker::EventTracker>& tracker() { return holder_.tracker_; }
    bool broken() const { return broken_; }  // it was broken before this take

   private:
    TrackerHolder& holder_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool broken_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<event_tracker::EventTracker> tracker_;
};

// EVENT_TRACKER_INST: filled by the first `start`, never emptied.
TrackerHolder& event_tracker_inst();

// Recording control, called by the recording commands after the screenshot
// path's operation of the same name.
void start(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
void pause(bool paused);
void stop();
void reset_state();
void set_capture_status(CaptureStatus status);
bool if_paused_capture();
// Blocks while the status is Paused, sleeping until a write of the status.
void wait_while_paused();
bool if_stop_capture();  // anything but Recording

// Whether a recording's frame thread runs: from `start` until every step
// video of that recording is finished and `recording` false is sent.
bool frame_thread_running();
// Waits until no frame thread runs; false when `deadline` came first.
bool wait_for_frame_threads(std::chrono::steady_clock::time_point deadline);

// Events to every window, while an application handle is stored.
void emit_event(const std::string& event, bool payload);
void emit_event(const std::string& event, const std::string& payload);
// Tells the pages that the step's video could not be made, so they stop waiting for it.
void announce_video_failed(std::uint32_t step);

// The video path's half of a video-slide switch.
void enable_video_slide_recording();
void disable_video_slide_recording();

// Listener thread body: runs until it receives an event while the status is
// not Recording (or the holder is empty).
void listen_event_tracker();
// Whether a point in global display coordinates lies on the recording target.
bool check_target_clicked(double x, double y);

// Whether one of the application's own windows has the focus; tests put
// their own answer in place (nullptr restores the framework's).
using FocusQuery = std::function<bool(const framework::App&)>;
void set_own_window_focus_query(FocusQuery query);

// Stores the target in the state and builds the stream on its rectangle;
// ends the program with exit code 1 when the stream cannot be built.
std::unique_ptr<platform::CaptureStream> prepare_recorder(std::uint32_t capture_target_type, std::uint32_t target_id);
// Frame thread body, one per recording: routes frames to the step encoders
// until the status is Stopped, then finishes them and resets the state.
void start_capture_frames(std::filesystem::path folder, std::uint32_t capture_target_type, std::uint32_t target_id);

// An encoder thread, whether it has ended and whether it ended abnormally.
class EncoderThread {
 public:
  struct Outcome {
    std::atomic<bool> failed{false};
    std::atomic<bool> ended{false};
  };
  EncoderThread(std::thread thread, std::shared_ptr<Outcome> outcome)
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}
  // False when the thread ended by an error it did not handle.
  bool join();
  // Whether `join` would return at once.
  bool ended() const { return outcome_->ended.load(); }

 private:
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

// Starts the encoder thread of one step; it writes <folder>/<step>.mp4.
// Its encoder opens once the step's Video frames span a second, or fill
// what may wait for an encoder (video_memory.h); a step whose video ends
// before it spans a second has it announced without a file.
EncoderThread spawn_encoder_thread(EncoderReceiver receiver, std::filesystem::path folder, std::uint32_t step,
                                   std::uint32_t width, std::uint32_t height);

}  // namespace zembro_lib::recorder::capture
