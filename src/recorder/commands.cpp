#include "recorder/commands.h"

#include <thread>

#include "capture/capture_record.h"
#include "framework/log.h"
#include "platform/permissions.h"
#include "capture/video/capture.h"
#include "capture/screenshot/screenshot.h"
#include "capture/screenshot/step_backlog.h"
#include "recorder/video_slide.h"
#include "services/quorvel_windows.h"

namespace zembro_lib::recorder::commands {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::recorder::commands");
  return logger;
}

// No main window, or a window operation that fails: the command goes on.
template <typename F>
void with_main_window(const framework::App& app, F operation) {
  try {
    if (auto main = app.get_window("main")) operation(*main);
  } catch (const std::exception&) {
  }
}

}  // namespace

void start_recording(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id) {
  // A new recording would write over the step files of that capture.
  if (zembro_lib::capture::capture_record::current().cut_off_pending()) {
    log()->info("An unfinished capture waits to be finished or discarded; not starting");
    return;
  }
  // Both questions are always asked, screen capture first.
  const bool screen = platform::permissions().screen_capture_granted();
  const bool trusted = platform::permissions().accessibility_trusted();
  if (!screen || !trusted) {
    log()->info("Required permissions not granted");
    try {
      services::windows::show(services::windows::PermissionsSettings{}, app);
    } catch (const std::exception&) {
    }
    return;
  }
  log()->info("Starting recording... {}, {}", capture_target_type, target_id);
  with_main_window(app, [](const framework::Window& w) { w.minimize(); });
  // The framework's handle is itself shared and reference-counted; both paths get a copy.
  const framework::App shared = app;
  services::video_slide::VIDEO_SLIDE_RECORDING_ENABLED.store(false);
  try {
    services::screenshot::start(shared, capture_target_type, target_id);
    capture::start(shared, capture_target_type, target_id);
    zembro_lib::capture::capture_record::current().started(capture_target_type, target_id);
  } catch (const std::exception& e) {
    // Only a thread that cannot be started gets here; the command still answers.
    log()->error("Failed to start recording: {}", e.what());
  }
}

void stop_recording(const framework::App& app) {
  log()->info("Stopping recording...");
  with_main_window(app, [](const framework::Window& w) { w.unminimize(); });
  services::screenshot::stop();
  capture::stop();
  // Every step made so far is in the record now, should the pages not get to finish it.
  zembro_lib::capture::capture_record::current().save();
}

void stop_recording_before_quit(const framework::App& app, std::chrono::milliseconds limit) {
  stop_recording(app);
  // The last step's image is written by the step workers; the frame thread
  // drops the application handle once it has finished every encoder.
  auto& handle = capture::capture_state().app_handle;
  const auto video_running = [&handle] {
    std::lock_guard lock(handle.lock);
    return handle.value.has_value();
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (services::screenshot::step_backlog().busy() || video_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log()->error("The capture's files were not all finished within {} ms; quitting all the same", limit.count());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  zembro_lib::capture::capture_record::current().save();
}

void pause_recording(bool paused) {
  services::screenshot::pause(paused);
  try {
    capture::pause(paused);
  } catch (const std::exception& e) {
    log()->error("Failed to pause recording: {}", e.what());
  }
}

}  // namespace zembro_lib::recorder::commands
