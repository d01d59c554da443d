#include "capture/screenshot/screenshot.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "capture/events.h"
#include "framework/log.h"
#include "capture/input_poller.h"
#include "capture/focus_window.h"
#include "capture/screenshot/frame_loop.h"
#include "capture/own_window_focus.h"
#include "capture/screenshot/maker.h"
#include "capture/step_dto.h"
#include "utils/process_lifetime.h"
#include "utils/text.h"
#include "platform/target_lookup.h"

namespace zembro_lib::services::screenshot {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::screenshot");
  return logger;
}

// The order of these locks: docs/threads.md.
struct PollerHolder {
  std::mutex lock;
  std::optional<zembro_lib::capture::input_poller::InputPoller> poller;
  std::shared_ptr<platform::DeviceState> device;  // for tests
};
struct MakerHolder {
  std::mutex lock;  // serialises start, pause, stop, presses and video-slide switches
  std::optional<ScreenshotsMaker> maker;
};

PollerHolder& INPUT_POLLER_INST() { return utils::process_lifetime<PollerHolder>(); }
MakerHolder& SCREENSHOTS_RECORDER_INST() { return utils::process_lifetime<MakerHolder>(); }


void emit_recording(bool on) {
  try {
    events::emit(step_dto::recording_event, on);
  } catch (const std::exception& e) {
    log()->info("Failed to emit {}: {}", step_dto::recording_event, e.what());
  }
}

// One placeholder step and the poller switched, under both holders.
void switch_video_slide(bool on) {
  auto& pollers = INPUT_POLLER_INST();
  std::lock_guard poller_lock(pollers.lock);
  auto& makers = SCREENSHOTS_RECORDER_INST();
  std::lock_guard maker_lock(makers.lock);
  if (makers.maker) emit_step_updated(makers.maker->app_handle, makers.maker->step_counter, on);
  if (pollers.poller) pollers.poller->is_running->exchange(!on);
}

// Every press made before a stop or a pause is handled before it, however
// far the poller is behind: its presses wait in the device state's stream.
// Called holding no lock: the presses take the maker lock, and may wait for
// the main thread.
constexpr auto kDrainLimit = std::chrono::seconds(10);
void drain_presses() {
  std::optional<zembro_lib::capture::input_poller::InputPoller> poller;
  {
    auto& pollers = INPUT_POLLER_INST();
    std::lock_guard lock(pollers.lock);
    poller = pollers.poller;
  }
  if (poller && !poller->drain(kDrainLimit)) log()->info("Presses still waiting for the press handler after 10 s");
}

}  // namespace

void set_poller_device_state(std::shared_ptr<platform::DeviceState> device) {
  auto& pollers = INPUT_POLLER_INST();
  std::lock_guard lock(pollers.lock);
  pollers.device = std::move(device);
}

void start(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id) {
  auto& pollers = INPUT_POLLER_INST();
  {
    std::lock_guard lock(pollers.lock);
    if (!pollers.poller) {
      try {
        pollers.poller.emplace(zembro_lib::capture::input_poller::InputPoller::create(pollers.device));
      } catch (const std::exception& e) {
        // No accessibility trust: no recording of this path; the next start tries again.
        log()->info("Input poller not started: {}", e.what());
        return;
      }
      zembro_lib::capture::input_poller::set_click_handler(
          [](const zembro_lib::capture::input_poller::Press& press) { clicked(press.x, press.y, press.top_level); });
    }
  }
  std::lock_guard poller_lock(pollers.lock);
  pollers.poller->is_running->store(true);

  auto& makers = SCREENSHOTS_RECORDER_INST();
  {
    std::lock_guard lock(makers.lock);
    if (!makers.maker) makers.maker.emplace(app);
  }
  std::lock_guard maker_lock(makers.lock);
  ScreenshotsMaker& maker = *makers.maker;

  if (maker.is_recording->get()) {
    log()->info("Recording is already started");
    return;
  }
  // Numbers are taken under the maker lock, so no step of an ended
  // recording can take one of this recording's.
  maker.step_counter.restart();
  auto paused = maker.is_paused->lock();
  *paused = false;
  maker.target_id->set(std::nullopt);

  const bool screen = capture_target_type == 0;
  std::optional<std::uint32_t> monitor_id;
  if (screen) {
    const auto monitor = platform::target_lookup::get_monitor_by_target_id(target_id);
    if (!monitor) return;
    monitor_id = monitor->id;
  } else {
    if (!platform::target_lookup::get_window_by_target_id(target_id)) return;
    focus_window::bring_window_to_focus(target_id);
  }

  maker.is_recording->set(true);
  maker.target_id->set(target_id);
  maker.capture_target_type->set(capture_target_type);

  emit_recording(true);

  if (screen) log()->info("Recording monitor {}", *monitor_id);
  FrameLoop loop{screen ? FrameSource::Display : FrameSource::Window, maker.is_recording, maker.last_screenshot,
                 utils::make_cell(target_id), std::make_shared<LoopControl>()};
  maker.frame_loop->set(loop);
  try {
    start_frame_loop(std::move(loop));
  } catch (const std::system_error& e) {
    // Presses find no image and make no step until the next recording.
    log()->info("Failed to start the frame loop: {}", e.what());
  }
}

void pause(bool paused) {
  if (paused) drain_presses();
  static std::mutex pause_calls;  // a resume leaves the maker lock for its capture
  std::lock_guard calls(pause_calls);
  auto& makers = SCREENSHOTS_RECORDER_INST();
  std::unique_lock lock(makers.lock);
  if (!makers.maker) return;
  ScreenshotsMaker& maker = *makers.maker;
  const auto loop = maker.frame_loop->get();
  const bool resume = !paused && maker.is_paused->get() && loop && !loop->control->ended();
  if (resume) {
    // The paused loop took no image: a fresh one before presses count again,
    // so no step shows the target as it was before the pause. Taken outside
    // the maker lock, since presses never wait for a capture.
    lock.unlock();
    auto frame = capture_now(*loop);
    lock.lock();
    if (frame) {
      SharedFrame fresh = std::make_shared<const platform::RgbaFrame>(std::move(*frame));
      auto newest = maker.last_screenshot->lock();
      if (!loop->control->ended()) std::swap(*newest, fresh);
    }
  }
  // While paused the newest image stays: a stop makes its last step from it.
  maker.is_paused->set(paused);
  if (loop) loop->control->set_paused(paused);
}

void stop() {
  drain_presses();
  auto& pollers = INPUT_POLLER_INST();
  std::lock_guard poller_lock(pollers.lock);
  if (pollers.poller) pollers.poller->is_running->exchange(false);

  auto& makers = SCREENSHOTS_RECORDER_INST();
  std::lock_guard maker_lock(makers.lock);
  if (!makers.maker) return;
  ScreenshotsMaker& maker = *makers.maker;

  maker.clicked(std::nullopt);  // the last step, paused or not

  auto recording = maker.is_recording->lock();
  *recording = false;
  auto newest = maker.last_screenshot->lock();
  *newest = nullptr;
  if (auto loop = maker.frame_loop->get()) loop->control->end();
  log()->info(">>> Recording stopped");
  emit_recording(false);
}

bool has_frame() {
  auto& makers = SCREENSHOTS_RECORDER_INST();
  std::lock_guard lock(makers.lock);
  if (!makers.maker || !makers.maker->is_recording->get()) return false;
  return *makers.maker->last_screenshot->lock() != nullptr;
}

void clicked(std::int32_t x, std::int32_t y, std::optional<std::uint32_t> top_level) {
  log()->info("[clicked] Clicked ({}, {})", x, y);
  // Where the press was, not where the focus is now (see press_on_own_window).
  const bool own_focused = top_level ? zembro_lib::capture::press_on_own_window(*top_level)
                                     : zembro_lib::capture::press_on_own_window(x, y);
  auto& makers = SCREENSHOTS_RECORDER_INST();
  std::lock_guard lock(makers.lock);
  if (makers.maker) makers.maker->clicked(Point{x, y}, own_focused, top_level);
}

void enable_video_slide_mode() { switch_video_slide(true); }
void disable_video_slide_mode() { switch_video_slide(false); }

}  // namespace zembro_lib::services::screenshot
