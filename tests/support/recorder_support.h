#pragma once
// Helpers of the video-path tests: the core's events recorded, and a fixture
// with the in-memory capture platform, a fake tap behind the tracker and a
// headless application with its own cache folder.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/event_tracker/tracker_event.h"
#include "capture/events.h"
#include "framework/app.h"
#include "platform/fake/fake_capture_stream.h"
#include "platform/fake/fake_event_tap.h"
#include "platform/fake/fake_permissions.h"
#include "platform/permissions.h"
#include "capture/step_counter.h"
#include "capture/video/capture.h"
#include "support/fake_targets.h"
#include "support/targets_support.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace recorder_test {

using namespace std::chrono_literals;
namespace capture = zembro_lib::recorder::capture;
namespace fake = zembro_lib::platform::fake;

using test_support::nothing_for;
using test_support::wait_until;

struct Event {
  std::string name;
  nlohmann::json payload;
  bool operator==(const Event&) const = default;
};

inline void PrintTo(const Event& e, std::ostream* out) { *out << e.name << " " << e.payload.dump(); }

// The core's events for the life of the object.
class EventLog {
 public:
  EventLog() { install(); }
  // Puts this log back in place, after start-up has put the program's emitter there.
  void install() {
    zembro_lib::events::set_emitter([this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
    });
  }
  ~EventLog() { zembro_lib::events::set_emitter(nullptr); }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(const Event& e) const {
    std::size_t n = 0;
    for (const auto& x : events()) n += x == e;
    return n;
  }
  bool wait_for(const Event& e, std::size_t times = 1, std::chrono::milliseconds timeout = 10s) const {
    return wait_until([&] { return count(e) >= times; }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline Event recording(bool on) { return {"recording", on}; }
inline Event video_converted(std::uint32_t step) {
  return {"step_updated", "{\"step_num\":" + std::to_string(step) + ",\"video_status\":\"converted\"}"};
}

// The tap behind the one tracker of this process; made by the first fixture.
inline std::shared_ptr<fake::FakeEventTap>& process_tap() {
  static auto tap = std::make_shared<fake::FakeEventTap>();
  return tap;
}

inline framework::ApplicationContext test_context() {
  framework::ApplicationContext context;
  context.config.identifier = "quorvel";
  return context;
}

class VideoPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto holder = capture::event_tracker_inst().lock();
      if (!holder.tracker()) holder.tracker() = zembro_lib::event_tracker::EventTracker::create(process_tap());
      holder.tracker()->disable();
      while (holder.tracker()->receiver.try_recv()) {
      }
    }
    capture::reset_state();
    zembro_lib::capture::step_counter().restart();
    // Screen 7 at the origin, screen 8 to its right.
    targets_.library.monitor_list->push_back(monitor(7, 0, 0));
    targets_.library.monitor_list->push_back(monitor(8, 1920, 0));
  }

  void TearDown() override {
    capture::set_own_window_focus_query(nullptr);
  }

  static zembro_lib::platform::CaptureMonitor monitor(std::uint32_t id, std::int32_t x, std::int32_t y) {
    zembro_lib::platform::CaptureMonitor m;
    m.id = id;
    m.name = "Monitor #" + std::to_string(id);
    m.x = x;
    m.y = y;
    m.width = 1920;
    m.height = 1080;
    return m;
  }

  std::optional<zembro_lib::event_tracker::EventTracker> tracker() {
    auto holder = capture::event_tracker_inst().lock();
    return holder.tracker();
  }
  void send(const zembro_lib::event_tracker::TrackerEvent& event) { tracker()->sender.send(event); }

  // Every event sent so far has been handled by the one listener: a last
  // one that changes nothing (a scroll off every screen) has been skipped.
  // Its own skip line counts, the one after its arrival: an earlier event
  // may still be logging a skip of its own.
  void settle() {
    const zembro_lib::event_tracker::TrackerEvent last{1, zembro_lib::event_tracker::TrackerEventType::ScrollWheel,
                                                       {-50000.0, -50000.0}};
    const std::string arrived = "Event received: " + zembro_lib::event_tracker::to_string(last);
    const std::string skip = "Event is not video short cut and target is not clicked, skip";
    const std::size_t sent_before = logs_.count_starting_with(arrived);
    send(last);
    ASSERT_TRUE(wait_until([&] {
      const auto lines = logs_.lines();
      std::size_t arrivals = 0;
      bool skipped = false;
      for (const auto& line : lines) {
        if (line == arrived) ++arrivals, skipped = false;
        else if (arrivals == sent_before + 1 && line.starts_with(skip)) skipped = true;
      }
      return arrivals == sent_before + 1 && skipped;
    }));
  }

  // Ends `n` listeners: each ends at its next event while not recording.
  void end_listeners(int n) {
    capture::set_capture_status(capture::CaptureStatus::Stopped);
    const std::size_t dead = logs_.count_starting_with("I AM DEAD EVENT TRACKER");
    for (int i = 0; i < n; ++i) tracker()->emit_video_short_cut(false);
    ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("I AM DEAD EVENT TRACKER") >= dead + n; }));
  }

  void set_target(std::uint32_t type, std::uint32_t id) {
    auto& s = capture::capture_state();
    {
      std::lock_guard lock(s.capture_target_type.lock);
      s.capture_target_type.value = type;
    }
    std::lock_guard lock(s.target_id.lock);
    s.target_id.value = id;
  }
  void set_handle() {
    auto& s = capture::capture_state();
    std::lock_guard lock(s.app_handle.lock);
    s.app_handle.value = app_;
  }
  // The video path's step and mode: the shared step counter's.
  static std::uint32_t step() { return zembro_lib::capture::step_counter().video_step().step; }
  static capture::CaptureMode mode() {
    return zembro_lib::capture::step_counter().video_step().video ? capture::CaptureMode::Video
                                                                   : capture::CaptureMode::Screenshot;
  }
  // As `step` accepted presses and, for Video, a scroll after the last would leave it.
  static void set_step_and_mode(std::uint32_t step, capture::CaptureMode mode) {
    auto& counter = zembro_lib::capture::step_counter();
    counter.restart();
    for (std::uint32_t i = 0; i < step; ++i) counter.take_press();
    if (mode == capture::CaptureMode::Video) counter.scrolled();
  }
  static capture::CaptureStatus status() {
    auto& s = capture::capture_state();
    std::lock_guard lock(s.status.lock);
    return s.status.value;
  }
  std::filesystem::path folder() const { return home_.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn"; }

  test_support::TempHome home_;
  targets_test::FakeTargets targets_;
  targets_test::LogCapture logs_;
  EventLog events_;
  fake::FakePermissions permissions_;
  fake::FakeCaptureStreamFactory streams_;
  fake::FakeGuard<zembro_lib::platform::Permissions> permissions_guard_{permissions_};
  fake::FakeGuard<zembro_lib::platform::CaptureStreamFactory> streams_guard_{streams_};
  framework::App app_ = framework::App::headless(test_context());
};

}  // namespace recorder_test
