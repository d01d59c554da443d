// The screenshot path over the in-memory platform: recordings driven through
// start, pause and stop, presses through the press handler and through the
// input poller, and the maker's gates on a maker built by the test.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/log.h"
#include "platform/fake/fake_device_state.h"
#include "platform/fake/fake_frontmost_window.h"
#include "platform/fake/fake_permissions.h"
#include "platform/fake/fake_press_target.h"
#include "platform/fake/fake_raise_window.h"
#include "platform/fake/fake_window_server.h"
#include "capture/screenshot/screenshot.h"
#include "capture/step_folder.h"
#include "capture/screenshot/frame_loop.h"
#include "capture/screenshot/maker.h"
#include "support/file_text.h"
#include "support/screenshot_fakes.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ss = zembro_lib::services::screenshot;
namespace p = zembro_lib::platform;
using screenshot_test::decode_step_file;
using screenshot_test::pattern_frame;
using screenshot_test::step_line;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// These ids also show up in log lines, as in "Recording monitor 7" and "Window 4242 not found".
constexpr std::uint32_t screen_a = 7, screen_b = 8, target_window = 4242, other_window = 5151;
// An executable path that the maker treats as the mirroring app, logged as "APP PATH ..., true"
// and cropped to the visible phone.
constexpr const char* ios_path = "/System/Applications/iPhone Mirroring.app";

// Log messages, in order; a test waits for the lines that threads write.
class LogRecord {
 public:
  void install() {
    // Path threads log as well as the test thread, so every append takes the mutex.
    framework::log::forward_to([this](const std::string& message, int) {
      std::lock_guard lock(mutex_);
      lines_.push_back(message);
    });
  }
  // Returns a copy, so callers can scan the lines while threads keep appending.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& prefix) {
    std::size_t n = 0;
    // A bool adds 0 or 1, counting the lines that start with the prefix.
    for (const auto& l : lines()) n += l.starts_with(prefix);
    return n;
  }
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout = 5s) {
    // Polls until at least n such lines exist; false once the timeout passes.
    return test_support::wait_until([&] { return count(prefix) >= n; }, timeout);
  }
  // Every step thread begun (a maker logs the step's size just before) has
  // ended (its last line tells the step sent or not saved).
  bool step_threads_ended() {
    // Worked: one "Dimensions: 1920x1080" line and one "[clicked] Screenshot 0 sent to fe in ..."
    // line give begun 1 and ended 1, so true. Before the sent line appears it is false.
    std::size_t begun = 0, ended = 0;
    for (const auto& l : lines()) {
      begun += l.starts_with("Dimensions: ");
      ended += l.starts_with("[clicked] Screenshot ") &&
               (l.find(" sent to fe in ") != std::string::npos || l.find(" not saved: ") != std::string::npos);
    }
    return ended >= begun;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Process-wide: the path's threads may outlive a test by a cycle.
struct Fakes {
  screenshot_test::ScreenshotCapture capture;
  p::fake::FakeWindowServer server;
  p::fake::FakeFrontmostWindow frontmost;
  p::fake::FakeWindowRaiser raiser;
  p::fake::FakePermissions permissions;
  p::fake::FakePressTarget press_target;
  std::shared_ptr<p::fake::FakeDeviceState> device = std::make_shared<p::fake::FakeDeviceState>();
  screenshot_test::EventRecord events;
  LogRecord log;
  bool started = false;  // a recording has started in this process
  // Installed for the rest of the process.
  p::fake::FakeGuard<p::CaptureLibrary> capture_guard{capture};
  p::fake::FakeGuard<p::WindowServer> server_guard{server};
  p::fake::FakeGuard<p::FrontmostWindow> frontmost_guard{frontmost};
  p::fake::FakeGuard<p::WindowRaiser> raiser_guard{raiser};
  p::fake::FakeGuard<p::Permissions> permissions_guard{permissions};
  p::fake::FakeGuard<p::PressTarget> press_target_guard{press_target};
};
Fakes& fakes() {
  // The object is never destroyed, so a thread still running at process exit never touches a
  // destroyed fake.
  static auto* f = new Fakes;
  return *f;
}

// No event beyond the first `n` comes within `window`.
bool no_events_after(std::size_t n, std::chrono::milliseconds window) {
  // True when, for the whole window, there are still no more than n events.
  return test_support::nothing_for(window, [n] { return fakes().events.all().size() > n; });
}

// Positions and sizes are in points; scale only sets the monitor's scale factor.
p::CaptureMonitor monitor(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                          float scale = 1.0f) {
  p::CaptureMonitor m;
  m.id = id;
  m.name = "Monitor #" + std::to_string(id);
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale_factor = scale;
  return m;
}

// Every window reports screen_a, 1920 x 1080, as its monitor, carrying the scale given.
p::CaptureWindow window(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                        float scale = 1.0f) {
  p::CaptureWindow win;
  win.id = id;
  win.title = "Window " + std::to_string(id);
  win.app_name = "App";
  win.x = x;
  win.y = y;
  win.width = w;
  win.height = h;
  win.current_monitor = monitor(screen_a, 0, 0, 1920, 1080, scale);
  return win;
}

// The frontmost window as the query reports it.
p::FrontmostWindowInfo front(std::uint32_t number, std::string executable = "/usr/bin/app") {
  p::FrontmostWindowInfo info;
  info.title = "Front";
  info.app_name = "App";
  info.executable_path = std::move(executable);
  info.process_id = 4711;
  info.window_number = number;
  info.width = 800;
  info.height = 600;
  return info;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The identifier names the cache subfolder that folder() expects.
framework::App headless_app() {
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-test";
  return framework::App::headless(context);
}

// The fakes outlive each test, so SetUp puts every one back to empty before the test runs, and
// reinstalls the event and log recorders that TearDown detached.
class ScreenshotPath : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& f = fakes();
    ss::set_poller_device_state(f.device);
    // screen_b spans x from -1920 to 0, left of screen_a.
    f.capture.set_monitors({monitor(screen_a, 0, 0, 1920, 1080), monitor(screen_b, -1920, 0, 1920, 1080)});
    f.capture.set_windows({});
    f.capture.reset();
    f.server.entries = std::vector<p::WindowServerEntry>{};
    f.frontmost.info.reset();
    f.press_target.set(nullptr);
    f.device->set_pointer({});
    f.events.clear();
    f.events.install();
    f.log.clear();
    f.log.install();
  }
  void TearDown() override {
    auto& f = fakes();
    // A recording that may still run is stopped first. The test then waits for its loop's end line
    // and for every step thread, so nothing from this test lands in the next one's records. A 2 s
    // limit keeps a stuck loop from hanging the run.
    if (recording_) {
      const auto ended = f.log.count("Recording is not started");
      ss::stop();
      f.log.wait_count("Recording is not started", ended + 1, 2s);
      test_support::wait_until([&] { return f.log.step_threads_ended(); }, 2s);
    }
    // Detached last, after the waits above, so the final lines still reach the record.
    framework::log::forward_to(nullptr);
    zembro_lib::events::set_emitter(nullptr);
  }

  // A screen recording of `screen` whose first frame has been stored.
  void record_screen(std::uint32_t screen, p::RgbaFrame image) {
    fakes().capture.set_monitor_image(screen, std::move(image));
    start(0, screen);
    ASSERT_TRUE(fakes().capture.wait_captures(screen, 2));
  }
  void start(std::uint32_t type, std::uint32_t id) {
    // Both flags are set before the call, so TearDown stops the recording even when an assertion
    // ends the test early.
    fakes().started = recording_ = true;
    ss::start(app_, type, id);
  }
  // A window recording of a listed window at (100, 50), 800 x 600 points.
  void record_window(p::RgbaFrame image, float scale = 1.0f) {
    fakes().capture.set_windows({window(target_window, 100, 50, 800, 600, scale), window(other_window, 0, 0, 400, 400)});
    // Server entries give each window its owner process: 4711 for the target and 4712 for the
    // other.
    fakes().server.entries = std::vector<p::WindowServerEntry>{{target_window, 0, 4711}, {other_window, 0, 4712}};
    fakes().capture.set_window_image(target_window, std::move(image));
    start(1, target_window);
    ASSERT_TRUE(fakes().capture.wait_captures(target_window, 2));
  }

  // Waits for `n` events in all and answers them.
  std::vector<std::string> events(std::size_t n) {
    // On a timeout the lines received so far are printed, and whatever arrived is returned anyway.
    EXPECT_TRUE(fakes().events.wait(n)) << ::testing::PrintToString(fakes().events.lines());
    return fakes().events.lines();
  }
  // The path's own lines, without those of the other modules.
  std::vector<std::string> screen_lines() {
    // Drops lines from other modules by prefix, so path lines can be compared in order.
    std::vector<std::string> out;
    for (auto& l : fakes().log.lines())
      if (!l.starts_with("Cache dir >>> ") && !l.starts_with("Attempting") && !l.starts_with("Finished attempt") &&
          !l.starts_with("Successfully") && !l.starts_with("Windows previews") && !l.starts_with("Window with id"))
        out.push_back(l);
    return out;
  }
  // Without the lines that the step threads and frame loops write meanwhile.
  std::vector<std::string> sync_lines() {
    // Also drops what step threads and frame loops write meanwhile, leaving only what a press
    // handled on the caller's thread logs, so those lines can be compared exactly.
    std::vector<std::string> out;
    for (auto& l : screen_lines())
      if (!l.starts_with("[clicked] Screenshot ") && l != "Recording is not started" &&
          !(l.starts_with("Window ") && l.ends_with(" not found")))
        out.push_back(l);
    return out;
  }
  // The step folder under the cache folder that headless_app's identifier names.
  fs::path folder() const { return home_.root() / "XDG_CACHE_HOME" / "quorvel-test" / "zarn"; }
  std::optional<p::RgbaFrame> step_image(std::uint32_t n) const {
    // Reads n.webp from the step folder and decodes it back to pixels.
    return decode_step_file(read_file(folder() / (std::to_string(n) + ".webp")));
  }

  test_support::TempHome home_;
  framework::App app_ = headless_app();
  bool recording_ = false;
};

// The event lines a start and a stop emit.
const std::string recording_on = "recording true", recording_off = "recording false";

// Worked: (960, 270) on 1920 x 1080 gives 960 / 1920 = 50.0 % and 270 / 1080 = 25.0 %. The image
// is the frame set after recording began, not the first one.
TEST_F(ScreenshotPath, FirstPressMakesStepZeroFromTheNewestFrame) {
  record_screen(screen_a, pattern_frame(64, 36, 1));
  const auto newest = pattern_frame(64, 36, 2);
  fakes().capture.set_monitor_image(screen_a, newest);
  ASSERT_TRUE(fakes().capture.wait_captures(screen_a, 2));

  ss::clicked(960, 270);
  EXPECT_THAT(events(3),
              ElementsAre(recording_on,
                          step_line("step_added", R"({"height":1080,"screenshot_status":"converting","step_num":0,)"
                                                  R"("width":1920,"x":50.0,"y":25.0})"),
                          step_line("step_updated", R"({"screenshot_status":"converted","step_num":0})")));
  const auto image = step_image(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->pixels, newest.pixels);

  ASSERT_TRUE(fakes().log.wait_count("[clicked] Screenshot 0 sent to fe in ", 1));
  const auto lines = screen_lines();
  const std::vector<std::string> expected = {"Recording monitor 7", "[clicked] Clicked (960, 270)",
                                             "Target monitor is active, click tracking allowed",
                                             "Coords: (960, 270)", "X Y: (50.0, 25.0)", "Dimensions: 1920x1080"};
  // The six lines above come first, then the converted and sent lines, whose timings vary and so
  // are checked by prefix only.
  ASSERT_GE(lines.size(), expected.size() + 2);
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + long(expected.size())), ElementsAreArray(expected));
  EXPECT_TRUE(lines[expected.size()].starts_with("[clicked] Screenshot 0 converted in ")) << lines[expected.size()];
  EXPECT_TRUE(lines[expected.size() + 1].starts_with("[clicked] Screenshot 0 sent to fe in "));
}

TEST_F(ScreenshotPath, PressOnASecondDisplayLeftOfTheMainOne) {
  record_screen(screen_b, pattern_frame(8, 8, 3));
  ss::clicked(-960, 540);
  EXPECT_THAT(events(3)[1], step_line("step_added", R"({"height":1080,"screenshot_status":"converting","step_num":0,)"
                                                    R"("width":1920,"x":50.0,"y":50.0})"));
}

// Each case logs only the press and, if any, the reason it was refused. No case adds an event
// beyond "recording true", which the checks after the loop confirm.
TEST_F(ScreenshotPath, PressesRefusedDuringAScreenRecording) {
  record_screen(screen_a, pattern_frame(8, 8, 4));
  struct Case {
    const char* name;
    std::function<void()> before;
    std::int32_t x, y;
    std::vector<std::string> lines;
  } cases[] = {
      {"paused", [] { ss::pause(true); }, 100, 100, {"[clicked] Clicked (100, 100)"}},
      {"on the other display", [] { ss::pause(false); }, -5, 100,
       {"[clicked] Clicked (-5, 100)", "Target monitor is not active, skip click tracking"}},
      {"on no display", [] {}, 5000, 100,
       {"[clicked] Clicked (5000, 100)", "Target monitor is not active, skip click tracking"}},
  };
  for (const auto& c : cases) {
    fakes().log.clear();
    c.before();
    ss::clicked(c.x, c.y);
    EXPECT_THAT(sync_lines(), ElementsAreArray(c.lines)) << c.name;
  }
  EXPECT_TRUE(no_events_after(1, 100ms));
  EXPECT_THAT(fakes().events.lines(), ElementsAre(recording_on));
}

// The first start has no image yet. The second names a screen that doesn't exist: the recording
// ends at once with "recording false", so recording_ is cleared and TearDown doesn't wait for it.
TEST_F(ScreenshotPath, PressBeforeTheFirstFrameAndAfterATargetThatWasNotFound) {
  // No image yet: the loop runs but has nothing to store.
  start(0, screen_a);
  ASSERT_TRUE(fakes().capture.wait_captures(screen_a, 1));
  ss::clicked(10, 10);
  EXPECT_THAT(sync_lines(), ElementsAre("Recording monitor 7", "[clicked] Clicked (10, 10)",
                                          "[clicked] No screenshot available"));
  ss::stop();
  ASSERT_TRUE(fakes().log.wait_count("Recording is not started", 1));
  fakes().log.clear();

  // An unknown id leaves the maker idle, silently.
  start(0, 999);
  ss::clicked(10, 10);
  EXPECT_THAT(sync_lines(), ElementsAre("[clicked] Clicked (10, 10)", "[clicked] Recording not started"));
  recording_ = false;
  EXPECT_THAT(events(2), ElementsAre(recording_on, recording_off));
}

// What a caller that presses right after the start waits for.
TEST_F(ScreenshotPath, HasFrameWhileTheRunningRecordingHoldsAnImage) {
  EXPECT_FALSE(ss::has_frame()) << "before a recording";
  start(0, screen_a);
  ASSERT_TRUE(fakes().capture.wait_captures(screen_a, 1));
  EXPECT_FALSE(ss::has_frame()) << "no capture gave an image yet";
  fakes().capture.set_monitor_image(screen_a, pattern_frame(8, 8, 5));
  ASSERT_TRUE(test_support::wait_until(ss::has_frame));
  ss::pause(true);
  EXPECT_TRUE(ss::has_frame()) << "a pause keeps the newest image";
  ss::stop();
  EXPECT_FALSE(ss::has_frame()) << "the stop lets it go";
  ASSERT_TRUE(fakes().log.wait_count("Recording is not started", 1));
  // The stop made a last step, whose thread must finish before start(0, 999).
  ASSERT_TRUE(test_support::wait_until([] { return fakes().log.step_threads_ended(); }));  // a last step's

  start(0, 999);  // not found: no recording
  recording_ = false;
  EXPECT_FALSE(ss::has_frame());
}

// Five presses give 1 + 5 * 2 = 11 events. The multisets check each number 0 to 4 is added and
// updated once, in whatever order the threads finish.
TEST_F(ScreenshotPath, QuickPressesGetConsecutiveNumbers) {
  record_screen(screen_a, pattern_frame(16, 16, 5));
  for (int i = 0; i < 5; ++i) ss::clicked(100 + i, 100);
  const auto lines = events(11);
  std::multiset<std::uint32_t> added, updated;
  for (const auto& e : fakes().events.all()) {
    if (e.name == "recording") continue;
    const auto record = nlohmann::json::parse(e.payload.get<std::string>());
    (e.name == "step_added" ? added : updated).insert(record["step_num"].get<std::uint32_t>());
  }
  EXPECT_EQ(added, (std::multiset<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(updated, added);
  for (std::uint32_t n = 0; n < 5; ++n) EXPECT_TRUE(step_image(n)) << n;
}

// Presses on one frame share its encoding; a press on the next frame gets
// that frame, also where the new frame took the old one's place in memory.
TEST_F(ScreenshotPath, PressesOnOneFrameShareItAndThoseOnTheNextGetTheNext) {
  record_screen(screen_a, pattern_frame(16, 16, 10));
  std::vector<p::RgbaFrame> frames;
  for (int round = 0; round < 6; ++round) {
    frames.push_back(pattern_frame(16, 16, 20 + round % 2));  // every other frame has the same pixels
    fakes().capture.set_monitor_image(screen_a, frames.back());
    ASSERT_TRUE(fakes().capture.wait_captures(screen_a, 2));
    for (int press = 0; press < 3; ++press) ss::clicked(100 + press, 100);
  }
  events(1 + 6 * 3 * 2);
  for (std::uint32_t n = 0; n < 18; ++n) {
    const auto image = step_image(n);
    ASSERT_TRUE(image) << n;
    EXPECT_EQ(image->pixels, frames[n / 3].pixels) << "step " << n;
  }
}

// The records of one step at stop: `recording` false comes from the stop
// itself and may fall anywhere among the step thread's two records.
std::vector<std::string> without_recording_off(std::vector<std::string> lines) {
  std::erase(lines, recording_off);
  return lines;
}

TEST_F(ScreenshotPath, LastStepAtStopHasNoPositionAndUsesTheLastPressOfTheProcess) {
  record_screen(screen_a, pattern_frame(16, 16, 6));
  ss::clicked(480, 270);
  events(3);
  fakes().log.clear();
  ss::stop();
  recording_ = false;
  const auto after_stop = events(6);
  // After the stop come six events: start, the press's two, one "recording false" and the last
  // step's two, which have no x and y.
  EXPECT_EQ(std::count(after_stop.begin(), after_stop.end(), recording_off), 1);
  EXPECT_THAT(without_recording_off(after_stop),
              ElementsAre(recording_on, ::testing::_, ::testing::_,
                          step_line("step_added", R"({"height":1080,"screenshot_status":"converting",)"
                                                  R"("step_num":1,"width":1920})"),
                          step_line("step_updated", R"({"screenshot_status":"converted","step_num":1})")));
  // The last step reuses the last press, (480, 270), which is 25.0 % of both 1920 and 1080.
  EXPECT_THAT(sync_lines(), ElementsAre("[clicked] Making last slide screenshot", "Coords: (480, 270)",
                                        "X Y: (25.0, 25.0)", "Dimensions: 1920x1080", ">>> Recording stopped"));

  // A recording without any press still gets a last step, at the press of
  // the recording before; its 0.webp replaces the earlier one.
  fakes().events.clear();
  fakes().log.clear();
  const auto second = pattern_frame(16, 16, 7);
  record_screen(screen_a, second);
  ss::stop();
  recording_ = false;
  EXPECT_THAT(without_recording_off(events(4)),
              ElementsAre(recording_on,
                          step_line("step_added", R"({"height":1080,"screenshot_status":"converting",)"
                                                  R"("step_num":0,"width":1920})"),
                          step_line("step_updated", R"({"screenshot_status":"converted","step_num":0})")));
  // The log was cleared before the second recording, so this one line is its last step reusing the
  // earlier recording's press. Numbering began again at 0, so 0.webp now holds the second image.
  EXPECT_EQ(fakes().log.count("Coords: (480, 270)"), 1u);
  EXPECT_EQ(step_image(0)->pixels, second.pixels);
}

// The image change and the press at (300, 300) both come while paused, so neither makes a step.
TEST_F(ScreenshotPath, StopWhilePausedStillMakesTheLastStepAndASecondStopMakesNone) {
  const auto before_pause = pattern_frame(16, 16, 8);
  record_screen(screen_a, before_pause);
  ss::clicked(192, 108);
  events(3);
  ss::pause(true);
  fakes().capture.set_monitor_image(screen_a, pattern_frame(16, 16, 20));
  ss::clicked(300, 300);
  const auto ended = fakes().log.count("Recording is not started");
  ss::stop();
  recording_ = false;
  EXPECT_THAT(without_recording_off(events(6)),
              ElementsAre(recording_on, ::testing::_, ::testing::_,
                          step_line("step_added", R"({"height":1080,"screenshot_status":"converting",)"
                                                  R"("step_num":1,"width":1920})"),
                          ::testing::_));
  // The last step shows the target as the pause found it, and the sleeping
  // loop ends with its recording.
  EXPECT_EQ(step_image(1)->pixels, before_pause.pixels);
  EXPECT_TRUE(fakes().log.wait_count("Recording is not started", ended + 1, 2s));
  fakes().log.clear();
  ss::stop();
  // Once the recording has ended, a second stop still tries a last step, but the not-recording
  // gate refuses it; it still emits "recording false", the 7th event.
  EXPECT_THAT(sync_lines(), ElementsAre("[clicked] Making last slide screenshot", "[clicked] Recording not started",
                                        ">>> Recording stopped"));
  EXPECT_THAT(events(7).back(), recording_off);
}

// Any capture the loop had already begun may finish, so at most one comes during the four cycles.
TEST_F(ScreenshotPath, APausedRecordingCapturesNothingAndItsResumeTakesAFreshImage) {
  auto& capture = fakes().capture;
  const auto during_pause = pattern_frame(16, 16, 18);
  record_screen(screen_a, pattern_frame(16, 16, 17));
  ss::pause(true);
  capture.set_monitor_image(screen_a, during_pause);
  // At most the capture the loop had already begun, over four cycles' time.
  EXPECT_FALSE(capture.wait_captures(screen_a, 2, 4 * ss::frame_interval));
  const int paused_captures = capture.captures(screen_a);
  ss::pause(false);
  // Counted as soon as pause(false) returns: the resume captures before it returns.
  EXPECT_EQ(capture.captures(screen_a), paused_captures + 1) << "the resume takes its own image";
  // A press right after the resume gets that image, not one of before the pause.
  ss::clicked(960, 540);
  events(3);
  EXPECT_EQ(step_image(0)->pixels, during_pause.pixels);
}

// The second start is refused before anything happens: no raise, no window capture, and the pause
// stays in effect.
TEST_F(ScreenshotPath, ASecondStartWhileRecordingChangesNothing) {
  record_screen(screen_a, pattern_frame(16, 16, 9));
  ss::clicked(960, 540);
  events(3);
  ss::pause(true);
  fakes().capture.set_windows({window(target_window, 100, 50, 800, 600)});
  fakes().server.entries = std::vector<p::WindowServerEntry>{{target_window, 0, 4711}};
  fakes().log.clear();
  ss::start(app_, 1, target_window);
  EXPECT_THAT(sync_lines(), ElementsAre("Recording is already started"));
  EXPECT_THAT(fakes().raiser.runs, IsEmpty());
  // Still paused, still the screen target, numbering goes on.
  ss::clicked(960, 540);
  ss::pause(false);
  ss::clicked(960, 540);
  // The press while paused made nothing, so the press after the resume is step 1, with (960, 540)
  // at 50.0 %.
  EXPECT_THAT(events(5), ElementsAre(recording_on, ::testing::_, ::testing::_,
                                     step_line("step_added", R"({"height":1080,"screenshot_status":"converting",)"
                                                             R"("step_num":1,"width":1920,"x":50.0,"y":50.0})"),
                                     ::testing::_));
  EXPECT_TRUE(fakes().capture.wait_captures(screen_a, 1));
  EXPECT_EQ(fakes().capture.captures(target_window), 0);
}

// Worked: the window starts at (100, 50), so (500, 350) lies 400 and 300 points in, 50.0 % of 800
// and of 600.
TEST_F(ScreenshotPath, WindowRecordingMeasuresPressesInTheWindow) {
  const auto image = pattern_frame(80, 60, 10);
  record_window(image);
  EXPECT_EQ(fakes().raiser.runs.size(), 1u);  // the target was raised
  fakes().frontmost.info = front(target_window);
  fakes().log.clear();
  ss::clicked(500, 350);
  EXPECT_THAT(events(3),
              ElementsAre(recording_on,
                          step_line("step_added", R"({"height":600,"screenshot_status":"converting","step_num":0,)"
                                                  R"("width":800,"x":50.0,"y":50.0})"),
                          step_line("step_updated", R"({"screenshot_status":"converted","step_num":0})")));
  const auto lines = screen_lines();
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 9),
              ElementsAre("[clicked] Clicked (500, 350)", R"(caps + len: [Some("4242"), None, Some("4242")], 3)",
                          "Target window is active, click tracking allowed", R"(APP PATH "/usr/bin/app", false)",
                          R"(TARGET _PATH Some("\"/usr/bin/app\""))", "Coords: (500, 350)", "X Y: (50.0, 50.0)",
                          "Dimensions: 800x600", ::testing::StartsWith("[clicked] Screenshot 0 converted in ")));
  EXPECT_EQ(step_image(0)->pixels, image.pixels);
}

// Each refused press is checked against its own log lines. Where the press doesn't land on the
// target, the press target is asked exactly once, with the press point and target_window.
TEST_F(ScreenshotPath, PressesRefusedDuringAWindowRecording) {
  record_window(pattern_frame(8, 8, 11));
  struct Case {
    const char* name;
    std::optional<p::FrontmostWindowInfo> front;
    std::vector<std::string> lines;
    bool lands = true;  // the press lands on the target window
  } cases[] = {
      {"another window in front and pressed", front(other_window),
       {"[clicked] Clicked (10, 10)", R"(caps + len: [Some("5151"), None, Some("5151")], 3)",
        "Target window is not active, skip click tracking"},
       false},
      {"no front window", std::nullopt, {"[clicked] Clicked (10, 10)", "Error getting active window data"}},
      // The desktop or a window that takes no focus pressed: the target keeps it.
      {"target in front, press elsewhere", front(target_window),
       {"[clicked] Clicked (10, 10)", R"(caps + len: [Some("4242"), None, Some("4242")], 3)",
        "Press is not on the target window, skip click tracking"},
       false},
  };
  for (const auto& c : cases) {
    fakes().frontmost.info = c.front;
    std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>> asked;
    fakes().press_target.set([&](std::int32_t x, std::int32_t y, std::uint32_t window) {
      asked.emplace_back(x, y, window);
      return c.lands;
    });
    fakes().log.clear();
    ss::clicked(10, 10);
    EXPECT_THAT(sync_lines(), ElementsAreArray(c.lines)) << c.name;
    if (!c.lands) {
      EXPECT_EQ(asked, (std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>>{{10, 10, target_window}}))
          << c.name;
    }
  }
  // Cleared so the press target's callback no longer captures asked and c from this scope.
  fakes().press_target.set(nullptr);

  // In front but gone from the window list before the step is measured.
  fakes().frontmost.info = front(target_window);
  // With the target in front but gone from the window list, the press fails when the step is
  // measured, and no step is made.
  fakes().capture.set_windows({});
  fakes().log.clear();
  ss::clicked(10, 10);
  const auto lines = sync_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[clicked] Failed to get window coordinates, skip click tracking");
  EXPECT_TRUE(no_events_after(1, 100ms));
  EXPECT_THAT(fakes().events.lines(), ElementsAre(recording_on));
}

// The press that brings the target back to the front is handled before the
// window manager has moved the focus to it, or under one that never moves
// the focus on a press: where it landed decides.
TEST_F(ScreenshotPath, APressOnTheTargetCountsBeforeTheFocusHasReachedIt) {
  record_window(pattern_frame(8, 8, 14));
  fakes().frontmost.info = front(target_window, "/usr/bin/target");
  ss::clicked(500, 350);  // the target's own record, for the crop
  events(3);
  fakes().frontmost.info = front(other_window, "/usr/bin/other");
  std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>> asked;
  fakes().press_target.set([&](std::int32_t x, std::int32_t y, std::uint32_t window) {
    asked.emplace_back(x, y, window);
    return true;
  });
  fakes().log.clear();
  ss::clicked(300, 200);
  EXPECT_THAT(events(5), ElementsAre(recording_on, ::testing::_, ::testing::_,
                                     step_line("step_added", R"({"height":600,"screenshot_status":"converting",)"
                                                             R"("step_num":1,"width":800,"x":25.0,"y":25.0})"),
                                     step_line("step_updated", R"({"screenshot_status":"converted","step_num":1})")));
  EXPECT_THAT(sync_lines(),
              ElementsAre("[clicked] Clicked (300, 200)", R"(caps + len: [Some("5151"), None, Some("5151")], 3)",
                          "Target window is not active yet but the press landed on it, click tracking allowed",
                          R"(TARGET _PATH Some("\"/usr/bin/target\""))", "Coords: (300, 200)", "X Y: (25.0, 25.0)",
                          "Dimensions: 800x600"));
  EXPECT_EQ(asked, (std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t>>{{300, 200, target_window}}));
  fakes().press_target.set(nullptr);
}

// A closed target is said once, to the log and to the pages, not at every
// cycle of the frame loop; once more when it is listed again. Presses
// meanwhile make no step, and the stop still ends the recording.
TEST_F(ScreenshotPath, AWindowTargetThatGoesIsToldOnceAndOnceMoreWhenBack) {
  record_window(pattern_frame(8, 8, 15));
  const auto target = window(target_window, 100, 50, 800, 600), other = window(other_window, 0, 0, 400, 400);
  fakes().capture.set_windows({other});
  EXPECT_THAT(events(2), ElementsAre(recording_on, "target_window_gone true"));
  // Several cycles of the loop (one every 250 ms) with the window still gone.
  EXPECT_TRUE(no_events_after(2, 4 * ss::frame_interval));
  EXPECT_EQ(fakes().log.count("Window 4242 not found"), 1u);

  fakes().frontmost.info = front(other_window);
  fakes().log.clear();
  ss::clicked(300, 200);
  EXPECT_EQ(sync_lines().back(), "[clicked] Failed to get window coordinates, skip click tracking");

  fakes().capture.set_windows({target, other});
  EXPECT_THAT(events(3), ElementsAre(recording_on, "target_window_gone true", "target_window_gone false"));
  ASSERT_TRUE(fakes().capture.wait_captures(target_window, 2));
  EXPECT_EQ(fakes().log.count("Window 4242 found again"), 1u);
  EXPECT_EQ(fakes().events.all().size(), 3u);
}

// Type 2 captures the window, but presses are checked against displays, and no display has id
// 4242, so every press is refused and no display is captured.
TEST_F(ScreenshotPath, TypeTwoRecordsAWindowButTestsPressesAsScreenPresses) {
  fakes().capture.set_windows({window(target_window, 100, 50, 800, 600)});
  fakes().capture.set_window_image(target_window, pattern_frame(8, 8, 12));
  start(2, target_window);
  ASSERT_TRUE(fakes().capture.wait_captures(target_window, 2));
  // The target id is a window number, so no display matches it.
  ss::clicked(500, 350);
  EXPECT_EQ(sync_lines().back(), "Target monitor is not active, skip click tracking");
  EXPECT_EQ(fakes().capture.captures(screen_a), 0);
}

// Five presses make steps 0 to 4 and 11 events.
TEST_F(ScreenshotPath, PlaceholderStepsAroundAVideoSlideKeepTheNumbersInLine) {
  record_screen(screen_a, pattern_frame(8, 8, 13));
  for (int i = 0; i < 5; ++i) {
    ss::clicked(10, 10);
    events(3 + 2 * std::size_t(i));
  }
  ss::enable_video_slide_mode();
  // While the slide runs the poller does not poll, so a press goes unseen.
  ASSERT_TRUE(fakes().device->wait_looks(2));  // a poll under way when it was switched off has ended
  fakes().device->set_pointer({20, 20, true});
  EXPECT_FALSE(fakes().device->wait_polls(1, 300ms));
  fakes().device->set_pointer({20, 20, false});
  ss::disable_video_slide_mode();
  ss::clicked(10, 10);
  const auto lines = events(17);
  // Entering and leaving slide mode each add a placeholder step with zero sizes and an empty file,
  // 5 and 6; the next press becomes step 7.
  EXPECT_THAT(std::vector(lines.begin() + 11, lines.begin() + 15),
              ElementsAre(step_line("step_added", R"({"height":0,"screenshot_status":"converting","step_num":5,)"
                                                  R"("width":0,"x":0,"y":0})"),
                          step_line("step_updated", R"({"screenshot_status":"converted","skip_step":true,"step_num":5})"),
                          step_line("step_added", R"({"height":0,"screenshot_status":"converting","step_num":6,)"
                                                  R"("width":0,"x":0,"y":0})"),
                          step_line("step_updated",
                                    R"({"screenshot_status":"converted","skip_step":false,"step_num":6})")));
  // lines[15] is "step_added " (11 characters) followed by a JSON string whose text is itself
  // JSON, so it is parsed twice to reach step_num.
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(lines[15].substr(11)).get<std::string>())["step_num"], 7);
  EXPECT_EQ(fs::file_size(folder() / "5.webp"), 0u);
  EXPECT_EQ(fs::file_size(folder() / "6.webp"), 0u);
  EXPECT_GT(fs::file_size(folder() / "7.webp"), 0u);
  // The press during the slide was never seen, so no line names (20, 20).
  EXPECT_EQ(fakes().log.count("[clicked] Clicked (20, 20)"), 0u);
}

// A press the poller sees is sent as a mouse-click event first and then takes the same route as
// clicked(). The release must be seen too, or the press would count again.
TEST_F(ScreenshotPath, PollerPressesReachThePath) {
  record_screen(screen_a, pattern_frame(8, 8, 14));
  fakes().device->set_pointer({960, 540, true});
  EXPECT_THAT(events(4), ElementsAre(recording_on, "mouse-click \"mousePressed: (960, 540)\"",
                                     ::testing::StartsWith("step_added"), ::testing::StartsWith("step_updated")));
  fakes().device->set_pointer({960, 540, false});
  ASSERT_TRUE(fakes().device->wait_polls(3));  // the release is seen before the poller is switched off
  EXPECT_EQ(fakes().log.count("[clicked] Clicked (960, 540)"), 1u);
}

// The held capture keeps the first recording's loop running across the stop and the next start.
TEST_F(ScreenshotPath, AnEndedRecordingNeverLeaksIntoTheNext) {
  auto& capture = fakes().capture;
  record_screen(screen_a, pattern_frame(8, 8, 15));
  ss::clicked(100, 100);
  events(3);
  // Stop while a capture of the first recording is under way, start the next
  // at once, then let the old capture finish.
  capture.hold(screen_a);
  ASSERT_TRUE(capture.wait_captures(screen_a, 1));
  ss::stop();
  const auto second = pattern_frame(8, 8, 16);
  capture.set_monitor_image(screen_b, second);
  ss::start(app_, 0, screen_b);
  ASSERT_TRUE(capture.wait_captures(screen_b, 2));
  capture.set_monitor_image(screen_a, pattern_frame(8, 8, 17));
  const auto loops_ended = fakes().log.count("Recording is not started");
  capture.release(screen_a);
  // The first recording's loop takes its held capture, then ends.
  ASSERT_TRUE(fakes().log.wait_count("Recording is not started", loops_ended + 1));
  // Worked: screen_b starts at -1920, so -100 lies 1820 points in, giving 1820 * 100 / 1920 for x.
  ss::clicked(-100, 100);
  events(9);

  // The last step at stop kept its recording's next number, 1; the press of
  // the new recording is its step 0, made from its own target's image.
  std::map<std::uint32_t, std::vector<nlohmann::json>> added;
  for (const auto& e : fakes().events.all())
    if (e.name == "step_added") {
      auto record = nlohmann::json::parse(e.payload.get<std::string>());
      added[record["step_num"]].push_back(record);
    }
  // Step 1 is the first recording's last step, without a position. Step 0 comes twice: the first
  // recording's press and the new recording's press.
  ASSERT_EQ(added[1].size(), 1u);
  EXPECT_FALSE(added[1][0].contains("x")) << added[1][0];
  ASSERT_EQ(added[0].size(), 2u);
  EXPECT_EQ(added[0][1]["x"], 1820.0 * 100 / 1920);
  EXPECT_EQ(step_image(0)->pixels, second.pixels) << "the ended recording's image became the newest frame";

  const int old_captures = capture.captures(screen_a);
  // Two cycles and more pass with no new capture of screen_a, so the old loop has really ended.
  EXPECT_TRUE(test_support::nothing_for(2 * ss::frame_interval + 100ms,
                                        [&] { return capture.captures(screen_a) != old_captures; }));
  EXPECT_EQ(capture.captures(screen_a), old_captures);
}

TEST_F(ScreenshotPath, StepFolderIsTheUsersOwnAndWhatElseStandsThereIsMovedAside) {
  const auto cache = home_.root() / "XDG_CACHE_HOME" / "quorvel-test";
  // Umask 022 would allow 0755; the folders must still come out 0700.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(zembro_lib::capture::get_folder_path(app_), folder());
  // The user's alone, whatever the umask lets through.
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(cache).permissions(), fs::perms(0700));
  std::ofstream(folder() / "0.webp") << "a step";
  EXPECT_EQ(zembro_lib::capture::get_folder_path(app_), folder());
  EXPECT_TRUE(fs::exists(folder() / "0.webp")) << "the folder of our own is kept as it is";

  // What is not the user's own folder is never written into nor emptied.
  const auto documents = home_.root() / "documents";
  fs::create_directories(documents / "sub");
  std::ofstream(documents / "0.webp") << "a document";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each case puts something other than our own folder where the step folder goes.
  const Case cases[] = {
      {"a link to a folder", [&] { fs::create_directory_symlink(documents, folder()); }},
      {"a plain file", [&] { std::ofstream(folder()) << "kept"; }},
      {"a folder of another user's",
       [&] {
         fs::create_directory(folder());
         if (::chown(folder().c_str(), 65534, 65534) != 0) fs::remove(folder());  // not root: a link instead
         if (!fs::exists(folder())) fs::create_directory_symlink(documents, folder());
       }},
  };
  for (const auto& c : cases) {
    // The cache is rebuilt for each case, so the moved-aside entry is always zarn.aside-1.
    fs::remove_all(cache);
    fs::create_directories(cache);
    c.make();
    // In every case a new empty folder of ours with 0700 takes the place, and what stood there is
    // moved aside and logged, not removed. The document checks after the loop confirm the link's
    // target was not touched.
    EXPECT_EQ(zembro_lib::capture::get_folder_path(app_), folder()) << c.what;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder()))) << c.what;
    struct stat info {};
    ASSERT_EQ(::lstat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
    EXPECT_TRUE(fs::is_empty(folder())) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(cache / "zarn.aside-1"))) << c.what << ": moved aside, not removed";
    EXPECT_THAT(fakes().log.lines(), testing::Contains(testing::HasSubstr("was moved to"))) << c.what;
  }
  EXPECT_EQ(test_support::file_text(documents / "0.webp"), "a document");
  EXPECT_TRUE(fs::is_directory(documents / "sub"));
  ::umask(mask);

  ::unsetenv("XDG_CACHE_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  // Without XDG_CACHE_HOME and HOME no cache folder can be found; the inner catch checks the
  // message and then rethrows it for EXPECT_THROW.
  EXPECT_THROW(
      {
        try {
          zembro_lib::capture::get_folder_path(app_);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Create Cache Dir Failed");
          throw;
        }
      },
      std::runtime_error);
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ScreenshotPath, SwitchesPauseAndStopBeforeTheFirstRecordingDoNothing) {
  // Only a process in which no recording has started can show this: the
  // checks run in a fresh one, whatever ran before in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under the threadsafe style the child process runs this test from the start, so fakes().started
  // is false in it. The child reports through its exit code, the number of failed checks, and
  // std::_Exit skips exit handlers and destructors.
  EXPECT_EXIT(
      {
        int failed = 0;
        auto check = [&](bool ok, const std::string& what) {
          if (ok) return;
          std::fprintf(stderr, "failed: %s\n", what.c_str());
          ++failed;
        };
        check(!fakes().started, "no recording before");
        ss::enable_video_slide_mode();
        ss::disable_video_slide_mode();
        ss::pause(true);
        ss::stop();
        check(no_events_after(0, 100ms), "no events: " + ::testing::PrintToString(fakes().events.lines()));
        check(screen_lines().empty(), "no lines: " + ::testing::PrintToString(screen_lines()));
        check(!fs::exists(folder()), "no step folder");
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- The maker's gates, on a maker the test builds ----

class MakerGates : public ScreenshotPath {
 protected:
  // The step counter is restarted so numbering starts at 0. The built maker begins recording a
  // screen target with a 20 x 20 frame.
  void SetUp() override {
    ScreenshotPath::SetUp();
    zembro_lib::capture::step_counter().restart();
    maker_.is_recording->set(true);
    maker_.last_screenshot->set(std::make_shared<const p::RgbaFrame>(pattern_frame(20, 20, 20)));
    maker_.capture_target_type->set(0);
    maker_.target_id->set(screen_a);
  }
  ss::ScreenshotsMaker maker_{app_};
};

// Each case builds a fresh maker, turns one gate against it, and calls clicked with a position, or
// without one for the last step, and the own-window flag.
TEST_F(MakerGates, EachGateRefusesWithItsLine) {
  struct Case {
    const char* name;
    std::function<void(ss::ScreenshotsMaker&)> set;
    std::optional<ss::Point> position;
    bool own_focused;
    std::vector<std::string> lines;
  } cases[] = {
      {"paused", [](auto& m) { m.is_paused->set(true); }, ss::Point{5, 5}, false, {}},
      {"not recording", [](auto& m) { m.is_recording->set(false); }, ss::Point{5, 5}, false,
       {"[clicked] Recording not started"}},
      {"no frame yet", [](auto& m) { m.last_screenshot->set(nullptr); }, ss::Point{5, 5}, false,
       {"[clicked] No screenshot available"}},
      {"own window focused, screen target", [](auto&) {}, ss::Point{5, 5}, true, {"Quorvel window clicked, skip"}},
      {"own window focused, window target", [](auto& m) { m.capture_target_type->set(1); }, ss::Point{5, 5}, true,
       {"Quorvel window clicked, skip"}},
      {"last step, no press yet", [](auto&) {}, std::nullopt, false,
       {"[clicked] Making last slide screenshot", "[clicked] No coords provided"}},
      {"last step while paused and not recording",
       [](auto& m) {
         m.is_paused->set(true);
         m.is_recording->set(false);
       },
       std::nullopt, false, {"[clicked] Making last slide screenshot", "[clicked] Recording not started"}},
  };
  auto& counter = zembro_lib::capture::step_counter();
  counter.restart();
  for (const auto& c : cases) {
    ss::ScreenshotsMaker maker(app_);
    maker.is_recording->set(true);
    maker.last_screenshot->set(std::make_shared<const p::RgbaFrame>(pattern_frame(4, 4, 1)));
    maker.target_id->set(screen_a);
    c.set(maker);
    fakes().log.clear();
    maker.clicked(c.position, c.own_focused);
    EXPECT_THAT(sync_lines(), ElementsAreArray(c.lines)) << c.name;
    // A refused press leaves no last press for a later last step.
    EXPECT_FALSE(maker.last_click->get()) << c.name;
    // No number taken: the video path stays on its step (a press before the
    // first frame above all, which the video path would otherwise count).
    EXPECT_EQ(counter.video_step(), (zembro_lib::capture::StepCounter::VideoStep{0, false})) << c.name;
    EXPECT_EQ(counter.next(), 0u) << c.name;
  }
  // With every case refused, nothing reached the pages at all.
  EXPECT_TRUE(no_events_after(0, 50ms));
  EXPECT_THAT(fakes().events.lines(), IsEmpty());
}

// Worked: (0, 0) is 0.0 % and (1920, 1080) is 100.0 %, so both edges count. On screen_b, with
// width and height 0, x and y are null instead of a division by zero. The step numbers run on
// across cases: 0, 1, 2.
TEST_F(MakerGates, ScreenPercentagesAtTheEdgesAndOnAnEmptyDisplay) {
  fakes().capture.set_monitors({monitor(screen_a, 0, 0, 1920, 1080), monitor(screen_b, 3000, 0, 0, 0)});
  struct Case {
    std::uint32_t target;
    ss::Point at;
    const char* record;
  } cases[] = {
      {screen_a, {0, 0}, R"("height":1080,"screenshot_status":"converting","step_num":0,"width":1920,"x":0.0,"y":0.0})"},
      {screen_a, {1920, 1080},
       R"("height":1080,"screenshot_status":"converting","step_num":1,"width":1920,"x":100.0,"y":100.0})"},
      {screen_b, {3000, 0}, R"("height":0,"screenshot_status":"converting","step_num":2,"width":0,"x":null,"y":null})"},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    maker_.target_id->set(c.target);
    maker_.clicked(c.at);
    expected += 2;
    EXPECT_EQ(events(expected)[expected - 2], step_line("step_added", std::string("{") + c.record));
    EXPECT_EQ(maker_.last_click->get(), c.at);
  }
}

// Positions are measured in points, so screen_a's scale of 2 plays no part. Worked: (1441, 720) on
// right, which starts at 1440, is 1 / 2560 of its width; (320, 901) on below, which starts at y
// 900, is 1 / 1024 of its height; (4000, 1440) is right's far corner, 100 %.
TEST_F(MakerGates, PressesOnDisplaysAtAnOffsetBelongToTheirDisplay) {
  // A scaled main display, one to its left, one to its right and one below it, in points.
  constexpr std::uint32_t left = 21, right = 22, below = 23;
  fakes().capture.set_monitors({monitor(screen_a, 0, 0, 1440, 900, 2.0f), monitor(left, -1920, -200, 1920, 1080),
                                monitor(right, 1440, 0, 2560, 1440), monitor(below, 0, 900, 1280, 1024)});
  struct Case {
    std::uint32_t target;
    ss::Point at;
    double x, y;
    std::uint32_t width, height;
  } cases[] = {
      {screen_a, {360, 225}, 25.0, 25.0, 1440, 900},   {screen_a, {1080, 675}, 75.0, 75.0, 1440, 900},
      {left, {-960, 340}, 50.0, 50.0, 1920, 1080},     {left, {-1920, -200}, 0.0, 0.0, 1920, 1080},
      {right, {1441, 720}, 100.0 / 2560, 50.0, 2560, 1440}, {right, {4000, 1440}, 100.0, 100.0, 2560, 1440},
      {below, {640, 1412}, 50.0, 50.0, 1280, 1024},    {below, {320, 901}, 25.0, 100.0 / 1024, 1280, 1024},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.first) + "," + std::to_string(c.at.second));
    maker_.target_id->set(c.target);
    maker_.clicked(c.at);
    expected += 2;
    events(expected);
    const auto record = nlohmann::json::parse(fakes().events.all()[expected - 2].payload.get<std::string>());
    EXPECT_EQ(record["width"], c.width);
    EXPECT_EQ(record["height"], c.height);
    EXPECT_DOUBLE_EQ(record["x"].get<double>(), c.x);
    EXPECT_DOUBLE_EQ(record["y"].get<double>(), c.y);
  }
  // A press on the display left of the target is not the target's.
  maker_.target_id->set(screen_a);
  // x -1 is just left of screen_a, so it is outside the target and nothing is emitted.
  maker_.clicked(ss::Point{-1, 10});
  EXPECT_TRUE(no_events_after(expected, 100ms));
  EXPECT_EQ(fakes().events.lines().size(), expected);
}

TEST_F(MakerGates, IphoneMirroringStepsAreCutToThePhone) {
  // A 40 x 30 pixel image at scale 2 (20 x 15 points): a visible 10 x 6 block
  // at column 8, row 4 inside a dark translucent shadow, transparent beyond.
  p::RgbaFrame image{40, 30, std::vector<std::uint8_t>(40 * 30 * 4, 0)};
  auto px = [&](std::uint32_t x, std::uint32_t y) { return image.pixels.data() + (std::size_t(y) * 40 + x) * 4; };
  for (std::uint32_t y = 2; y < 14; ++y)
    for (std::uint32_t x = 6; x < 20; ++x) px(x, y)[3] = 90;  // shadow: black, alpha 90
  for (std::uint32_t y = 4; y < 10; ++y)
    for (std::uint32_t x = 8; x < 18; ++x) {
      auto* q = px(x, y);
      q[0] = std::uint8_t(200 + x), q[1] = std::uint8_t(100 + y), q[2] = 50, q[3] = 255;
    }
  fakes().capture.set_windows({window(target_window, 100, 50, 20, 15, 2.0f)});
  maker_.capture_target_type->set(1);
  maker_.target_id->set(target_window);
  maker_.last_screenshot->set(std::make_shared<const p::RgbaFrame>(image));
  fakes().frontmost.info = front(target_window, ios_path);

  fakes().log.clear();
  // Insets top 4, right 22, bottom 20, left 8 pixels, i.e. 2, 11, 10 and 4
  // points: the phone is 20 - 15 = 5 by 15 - 12 = 3 points, from (104, 52).
  maker_.clicked(ss::Point{106, 53});
  const auto lines = events(2);
  EXPECT_EQ(lines[0], step_line("step_added", R"({"height":3,"screenshot_status":"converting","step_num":0,)"
                                              R"("width":5,"x":40.0,"y":33.333333333333336})"));
  const auto log = sync_lines();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[2], R"(APP PATH "/System/Applications/iPhone Mirroring.app", true)");
  EXPECT_EQ(log[3], R"(TARGET _PATH Some("\"/System/Applications/iPhone Mirroring.app\""))");
  const auto cut = step_image(0);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width, 10u);
  EXPECT_EQ(cut->height, 6u);
  // The crop's first pixel is column 8, row 4 of the image: 200 + 8 = 208 and 100 + 4 = 104.
  EXPECT_EQ(cut->pixels[0], 208);
  EXPECT_EQ(cut->pixels[1], 104);

  // Nothing visible: no step.
  maker_.last_screenshot->set(std::make_shared<const p::RgbaFrame>(p::RgbaFrame{4, 4, std::vector<std::uint8_t>(64, 0)}));
  fakes().log.clear();
  maker_.clicked(ss::Point{106, 53});
  EXPECT_EQ(sync_lines().back(), "No non-transparent pixels found.");
  EXPECT_TRUE(no_events_after(2, 50ms));
  EXPECT_EQ(fakes().events.lines().size(), 2u);
}

TEST_F(MakerGates, CroppedSizeRoundsToWholePoints) {
  // The arguments are width, height, scale and then insets top, right, bottom, left in pixels.
  // Worked: 400 - (20 + 20) / 2 = 380 and 600 - (100 + 40) / 2 = 530.
  EXPECT_EQ(ss::cropped_size(400, 600, 2.0f, 100, 20, 40, 20), std::make_pair(380u, 530u));
  EXPECT_EQ(ss::cropped_size(400, 600, 2.0f, 1, 1, 0, 0), std::make_pair(400u, 600u));  // 399.5 rounds up
  EXPECT_EQ(ss::cropped_size(400, 600, 3.0f, 1, 1, 1, 0), std::make_pair(400u, 599u));  // 399.67, 599.33
  // Insets larger than the image give 0, not a negative size.
  EXPECT_EQ(ss::cropped_size(10, 10, 1.0f, 20, 20, 20, 20), std::make_pair(0u, 0u));
}

}  // namespace
