#include "capture/screenshot/frame_loop.h"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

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

// One capture; the target-id cell stays locked throughout. Sends nothing
// when the target is gone or the capture fails.
void capture_one(FrameSource source, utils::SharedCell<std::uint32_t> target_id, std::promise<Frame> out) {
  Frame frame;
  try {
    auto id = target_id->lock();
    if (source == FrameSource::Display) {
      if (auto monitor = platform::target_lookup::get_monitor_by_target_id(*id))
        frame = platform::capture_library().capture_monitor(monitor->id).frame;
    } else if (auto window = platform::target_lookup::get_window_by_target_id(*id)) {
      frame = platform::capture_library().capture_window(window->id).frame;
    } else {
      log()->info("Window {} not found", *id);
    }
  } catch (const std::exception&) {
    frame.reset();  // out of memory mid-capture: no image this cycle
  }
  out.set_value(std::move(frame));
}

bool still_recording(const FrameLoop& loop) { return loop.own_recording->load() && loop.is_recording->get(); }

void run(const FrameLoop& loop) {
  for (;;) {
    if (!still_recording(loop)) {
      log()->info("Recording is not started");
      return;
    }
    std::promise<Frame> sender;
    auto receiver = sender.get_future();
    try {
      std::thread(capture_one, loop.source, loop.target_id, std::move(sender)).detach();
    } catch (const std::system_error& e) {
      // No capture this cycle; the next one tries again.
      log()->info("Failed to start a capture: {}", e.what());
      std::this_thread::sleep_for(frame_interval);
      continue;
    }
    Frame frame;
    try {
      frame = receiver.get();
    } catch (const std::future_error&) {
      // The capture ended without an image.
    }
    if (frame) {
      auto newest = loop.last_screenshot->lock();
      if (loop.own_recording->load()) std::swap(*newest, frame);
      newest.unlock();  // the replaced image is released outside the lock
    }
    frame.reset();
    std::this_thread::sleep_for(frame_interval);
  }
}

}  // namespace

void start_frame_loop(FrameLoop loop) {
  std::thread([loop = std::move(loop)] { run(loop); }).detach();
}

}  // namespace zembro_lib::services::screenshot
