#include "recorder/commands.h"

#include "capture/capture_record.h"
#include "framework/log.h"
#include "platform/permissions.h"
#include "capture/video/capture.h"
#include "capture/screenshot/screenshot.h"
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

bool recording_under_way() {
  auto& status = capture::capture_state().status;
  {
    std::lock_guard lock(status.lock);
    if (status.value != capture::CaptureStatus::Stopped) return true;
  }
  return capture::frame_thread_running();
}

bool image_settled(const nlohmann::json& step) { return step.value("screenshot_status", "") != "converting"; }

// The pages hold what they uploaded: an image and its video, or a mark that it failed.
bool upload_settled(const nlohmann::json& step) {
  if (!image_settled(step)) return false;
  const auto pages = step.value("pages", nlohmann::json::object());
  if (step.contains("screenshot_status") && !pages.contains("screenshotStatus")) return false;
  return !step.contains("video_status") || pages.contains("videoStatus");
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
  // A video whose step ended just before the stop is still being written: reported later, the
  // guide would be finished without it and its file removed under its encoder.
  if (!capture::wait_for_frame_threads(std::chrono::steady_clock::now() + kStepVideosLimit))
    log()->error("The step videos were not finished within {} ms of the stop", kStepVideosLimit.count());
  // Every step made so far is in the record now, should the pages not get to finish it.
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

bool end_recording_for_exit(const framework::App& app, const std::string& why, EndingLimits limits) {
  if (!recording_under_way()) {
    log()->info("Asked to end ({}); no recording is under way", why);
    return false;
  }
  log()->info("Asked to end ({}): the recording under way ends as Complete ends it", why);
  auto& record = zembro_lib::capture::capture_record::current();
  stop_recording(app);
  const auto files_by = std::chrono::steady_clock::now() + limits.files;
  if (!capture::wait_for_frame_threads(files_by))
    log()->error("The step videos were not finished within {} ms; quitting without them", limits.files.count());
  if (!record.wait_for_steps(image_settled, files_by))
    log()->error("The step images were not all written within {} ms", limits.files.count());
  record.save();
  if (!record.wait_for_steps(upload_settled, std::chrono::steady_clock::now() + limits.uploads))
    log()->info("Uploads still under way are left for the next start");
  record.save();
  log()->info("The recording ended on {}; the next start offers its capture", why);
  return true;
}

}  // namespace zembro_lib::recorder::commands
