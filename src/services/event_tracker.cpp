#include "services/event_tracker.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "events.h"
#include "framework/log.h"
#include "platform/permissions.h"

namespace zembro_lib::services::event_tracker {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::event_tracker");
  return logger;
}

std::mutex handler_mutex;
std::shared_ptr<const ClickHandler> process_handler;

void call_process_handler(std::int32_t x, std::int32_t y) {
  std::shared_ptr<const ClickHandler> handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = process_handler;
  }
  if (handler) (*handler)(x, y);
}

// A failed emit is dropped; the poll goes on.
void emit_text(const char* event, const std::string& text) {
  try {
    events::emit(event, text);
  } catch (const std::exception& e) {
    log()->info("Failed to emit {}: {}", event, e.what());
  }
}

std::string point_text(const platform::PointerState& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// The polling thread; its state is its own and needs no lock.
class Poller {
 public:
  Poller(std::shared_ptr<platform::DeviceState> device, ClickHandler clicked,
         std::shared_ptr<std::atomic<bool>> running)
      : device_(std::move(device)), clicked_(std::move(clicked)), running_(std::move(running)) {}

  void run() {
    for (;;) {
      if (running_->load(std::memory_order_seq_cst)) poll();
      std::this_thread::sleep_for(kPollInterval);
    }
  }

 private:
  void poll() {
    // Keys: a key counts when a poll that finds keys down finds it newly
    // down; a poll that finds none leaves the remembered set alone.
    std::vector<platform::Key> keys = device_->keys_down();
    if (!keys.empty()) {
      for (platform::Key key : keys)
        if (std::find(last_keys_.begin(), last_keys_.end(), key) == last_keys_.end())
          emit_text("key-activity", "Key pressed: " + std::string(platform::key_name(key)));
      last_keys_ = std::move(keys);
    }

    // Mouse: the left and the right button count, the middle one does not.
    const platform::PointerState pointer = device_->pointer();
    const bool pressed = pointer.left || pointer.right;
    if (pressed == last_pressed_) return;
    if (pressed) {
      emit_text("mouse-click", "mousePressed: " + point_text(pointer));
      try {
        clicked_(pointer.x, pointer.y);
      } catch (const std::exception& e) {
        log()->info("Click handler failed: {}", e.what());
      }
    } else {
      emit_text("mouse-click", "mouseReleased: " + point_text(pointer));
    }
    last_pressed_ = pressed;
  }

  std::shared_ptr<platform::DeviceState> device_;
  ClickHandler clicked_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::vector<platform::Key> last_keys_;
  bool last_pressed_ = false;
};

}  // namespace

void set_click_handler(ClickHandler handler) {
  auto next = handler ? std::make_shared<const ClickHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(handler_mutex);
  process_handler = std::move(next);
}

EventTracker EventTracker::create(std::shared_ptr<platform::DeviceState> device, ClickHandler clicked) {
  if (!platform::permissions().accessibility_trusted())
    throw std::runtime_error("This app does not have Accessibility Permissions enabled and will not work");
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto poller = std::make_shared<Poller>(device ? std::move(device) : platform::make_device_state(),
                                         clicked ? std::move(clicked) : ClickHandler(call_process_handler), running);
  try {
    std::thread([poller] { poller->run(); }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  return EventTracker(std::move(running));
}

}  // namespace zembro_lib::services::event_tracker
