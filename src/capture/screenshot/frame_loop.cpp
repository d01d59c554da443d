#include "capture/screenshot/frame_loop.h"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/events.h"
#include "framework/log.h"
#include "platform/capture_library.h"
#include "platform/target_lookup.h"

namespace zembro_lib::services::screenshot {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::screenshot");
  return logger;
}

using Frame = std::optional<platform::RgbaFrame>;

// A window target gone or back: said once per change, and only while the
// loop's recording runs (a capture under way at the stop ends after it).
void window_presence(const FrameLoop& loop, std::uint32_t id, bool gone) {
  if (loop.window_gone->exchange(gone) == gone || loop.control->ended()) return;
  if (gone)
    log()->info("Window {} not found", id);
  else
    log()->info("Window {} found again", id);
  try {
    events::emit(target_window_gone_event, gone);
  } catch (const std::exception& e) {
    log()->info("Failed to emit {}: {}", target_window_gone_event, e.what());
  }
}

// One capture; the target-id cell stays locked throughout. None when the
// target is gone or the capture fails.
Frame capture_one(const FrameLoop& loop) {
  const auto image = [](utils::Result<platform::RgbaFrame> captured) -> Frame {
    if (captured) return std::move(captured).value();
    log()->debug("no image this cycle: {}", captured.error());
    return std::nullopt;
  };
  try {
    auto id = loop.target_id->lock();
    if (loop.source == FrameSource::Display) {
      if (auto monitor = platform::target_lookup::get_monitor_by_target_id(*id))
        return image(platform::capture_library().capture_monitor(monitor->id));
    } else if (auto window = platform::target_lookup::get_window_by_target_id(*id)) {
      window_presence(loop, *id, false);
      return image(platform::capture_library().capture_window(window->id));
    } else {
      window_presence(loop, *id, true);
    }
  } catch (const std::exception&) {
    // out of memory mid-capture: no image this cycle
  }
  return std::nullopt;
}

bool still_recording(const FrameLoop& loop) { return !loop.control->ended() && loop.is_recording->get(); }

void run(const FrameLoop& loop) {
  for (;;) {
    bool waited = false;
    const auto period = loop.control->wait_while_paused(waited);
    if (!period || !still_recording(loop)) {
      log()->info("Recording is not started");
      return;
    }
    if (waited) {
      // The resume took the fresh image; the next one follows at the usual pace.
      loop.control->sleep(frame_interval);
      continue;
    }
    std::promise<Frame> sender;
    auto receiver = sender.get_future();
    try {
      std::thread([loop, out = std::move(sender)]() mutable {
        out.set_value(capture_one(loop));
      }).detach();
    } catch (const std::system_error& e) {
      // No capture this cycle; the next one tries again.
      log()->info("Failed to start a capture: {}", e.what());
      loop.control->sleep(frame_interval);
      continue;
    }
    Frame frame;
    try {
      frame = receiver.get();
    } catch (const std::future_error&) {
      // The capture ended without an image.
    }
    if (frame) {
      SharedFrame replaced = std::make_shared<const platform::RgbaFrame>(std::move(*frame));
      auto newest = loop.last_screenshot->lock();
      if (loop.control->may_store(*period)) std::swap(*newest, replaced);
      newest.unlock();  // the replaced image is released outside the lock
    }
    frame.reset();
    loop.control->sleep(frame_interval);
  }
}

}  // namespace

void LoopControl::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  if (paused && !paused_) ++period_;
  paused_ = paused;
  changed_.notify_all();
}

bool LoopControl::paused() {
  std::lock_guard lock(mutex_);
  return paused_;
}

void LoopControl::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool LoopControl::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<std::uint64_t> LoopControl::wait_while_paused(bool& waited) {
  std::unique_lock lock(mutex_);
  waited = paused_ && !ended_;
  changed_.wait(lock, [&] { return !paused_ || ended_; });
  if (ended_) return std::nullopt;
  return period_;
}

void LoopControl::sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, duration, [&] { return ended_; });
}

bool LoopControl::may_store(std::uint64_t period) {
  std::lock_guard lock(mutex_);
  return !ended_ && period == period_;
}

std::optional<platform::RgbaFrame> capture_now(const FrameLoop& loop) { return capture_one(loop); }

void start_frame_loop(FrameLoop loop) {
  std::thread([loop = std::move(loop)] { run(loop); }).detach();
}

}  // namespace zembro_lib::services::screenshot
