// Presses faster than the poller looks, presses on a busy machine, and a
// screen at twice the scale: each press becomes exactly one step, where it
// was made, in points.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/x_test_client.h"
#include "capture/event_tracker/event_tracker.h"
#include "capture/events.h"
#include "framework/app.h"
#include "platform/capture_library.h"
#include "platform/device_state.h"
#include "platform/x11/connection.h"
#include "capture/focus_window.h"
#include "capture/screenshot/screenshot.h"
#include "support/log_capture.h"
#include "support/screenshot_fakes.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/x_windows.h"

extern char** environ;

const framework::AssetTable& quorvel_test_assets();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ss = zembro_lib::services::screenshot;
namespace platform = zembro_lib::platform;
using targets_test::TestWindow;
using targets_test::wait_until;
using test_support::nothing_for;

framework::App headless_app() {
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-test";
  context.config.product_name = "Quorvel Test";
  context.config.version = "0.0.1";
  context.assets = &quorvel_test_assets();
  return framework::App::headless(context);
}

std::vector<nlohmann::json> records(screenshot_test::EventRecord& events, const char* name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events.all())
    if (e.name == name) out.push_back(nlohmann::json::parse(e.payload.get<std::string>()));
  return out;
}

void tap(test_x::Client& input, test_x::Point at, std::chrono::milliseconds held, std::uint8_t button = 1) {
  input.move(at);
  input.press(button);
  if (held.count() > 0) std::this_thread::sleep_for(held);  // the press as long as the test holds it
  input.release(button);
}

// Once the screenshot path holds its first frame (a press before it makes
// no step), one tap at `at`; true when it made a step.
bool first_frame_seen(test_x::Client& input, screenshot_test::EventRecord& events, test_x::Point at) {
  if (!wait_until(ss::has_frame)) return false;
  tap(input, at, 60ms);
  return wait_until([&] { return !records(events, "step_added").empty(); });
}

std::uint32_t display_id() {
  const auto monitors = platform::capture_library().monitors();
  return monitors && !monitors->empty() ? monitors->front().id : 0;
}

// A recording of the screenshot path, stopped and waited for at the end.
class Recording {
 public:
  Recording(std::uint32_t type, std::uint32_t target) {
    events_.install();
    ss::start(app_, type, target);
  }
  ~Recording() {
    ss::stop();
    // Every step thread done before the home goes.
    const auto added = records(events_, "step_added").size();
    wait_until([&] { return records(events_, "step_updated").size() >= added; }, 60000);
    zembro_lib::events::set_emitter(nullptr);
  }
  screenshot_test::EventRecord& events() { return events_; }

 private:
  test_support::TempHome home_;
  screenshot_test::EventRecord events_;
  framework::App app_ = headless_app();
};

struct Tap {
  int held_ms;
  int pause_ms;  // before the next tap
};

TEST(EveryPress, QuickClicksOnAScreenRecordingEachMakeOneStepInOrder) {
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  TestWindow surface(c, {.title = "Click surface", .x = 100, .y = 100, .width = 1600, .height = 800});
  ASSERT_TRUE(surface.managed());
  const auto rect = surface.rect();
  Recording recording(0, display_id());
  test_x::Client input;
  ASSERT_TRUE(first_frame_seen(input, recording.events(), {rect.x + 10, rect.y + 10}));
  const auto before = records(recording.events(), "step_added").size();

  // Instant clicks and short taps, some closer together than one look. The
  // pointer stays a moment after each: a press's position is read just after it.
  const std::vector<Tap> taps = {{0, 300}, {0, 300}, {0, 20}, {20, 300}, {25, 20}, {30, 300}, {0, 20}, {10, 300}};
  std::vector<test_x::Point> at;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    at.push_back({rect.x + 100 + int(i) * 150, rect.y + 100 + int(i) * 60});
    tap(input, at.back(), std::chrono::milliseconds(taps[i].held_ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(taps[i].pause_ms));  // the gap the case is about
  }
  ASSERT_TRUE(wait_until([&] { return records(recording.events(), "step_added").size() >= before + taps.size(); }));
  EXPECT_TRUE(nothing_for(300ms, [&] {  // nothing more comes
    return records(recording.events(), "step_added").size() > before + taps.size();
  }));

  const auto added = records(recording.events(), "step_added");
  ASSERT_EQ(added.size(), before + taps.size()) << ::testing::PrintToString(recording.events().lines());
  for (std::size_t i = 0; i < taps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& step = added[before + i];
    EXPECT_EQ(step["step_num"], before + i);
    EXPECT_DOUBLE_EQ(step["x"].get<double>(), at[i].x * 100.0 / 1920);
    EXPECT_DOUBLE_EQ(step["y"].get<double>(), at[i].y * 100.0 / 1080);
  }
}

// Spins on every core until it goes.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(EveryPress, FiftyShortPressesOnABusyMachineMakeFiftySteps) {
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  TestWindow target(c, {.title = "Busy target", .x = 400, .y = 300, .width = 400, .height = 300});
  ASSERT_TRUE(target.managed());
  const auto rect = target.rect();
  Recording recording(1, target.id());
  ASSERT_TRUE(wait_until([&] { return target.is_active(); }));
  test_x::Client input;
  ASSERT_TRUE(first_frame_seen(input, recording.events(), {rect.x + 200, rect.y + 150}));
  const auto before = records(recording.events(), "step_added").size();

  constexpr int kPresses = 50;
  {
    BusyCores busy;
    for (int i = 0; i < kPresses; ++i) {
      tap(input, {rect.x + 20 + (i % 10) * 36, rect.y + 20 + (i / 10) * 50}, std::chrono::milliseconds(20 + i % 21),
          i % 5 == 4 ? 3 : 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + (i * 7) % 40));  // uneven gaps, as a user makes
    }
  }
  EXPECT_TRUE(wait_until([&] { return records(recording.events(), "step_added").size() >= before + kPresses; },
                         30000));
  EXPECT_TRUE(
      nothing_for(300ms, [&] { return records(recording.events(), "step_added").size() > before + kPresses; }));
  EXPECT_EQ(records(recording.events(), "step_added").size(), before + kPresses);
}

// ---- A screen at twice the scale, on an X server of its own ----

// Xvfb at 2880x1800 with openbox, stopped again at the end. A start can be
// lost on a busy machine (the window manager once found no display to open),
// so one that does not come up is stopped and made again, a few times; what
// both programs said goes to one log.
class ScaledServer {
 public:
  ScaledServer() {
    for (int attempt = 1; attempt <= 3 && !ready_; ++attempt) {
      if (attempt > 1) {
        stop();
        std::ofstream(log_path(), std::ios::app) << "-- starting again (" << attempt << ")\n";
      }
      ready_ = start();
    }
  }
  ~ScaledServer() { stop(); }
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }
  // What the server and the window manager wrote.
  std::string log() const {
    std::ifstream in(log_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string log_path() const { return (log_.path() / "xserver.log").string(); }

  // Output and errors to the log; for Xvfb also fd 3, where it writes its display.
  pid_t spawn(const char* const* argv, char** env, int display_fd) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (display_fd >= 0) posix_spawn_file_actions_adddup2(&actions, display_fd, 3);
    const std::string log = log_path();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), env) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Reaps a program that has ended, so that stop() never signals its pid.
  static bool running(pid_t& pid) {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) return true;
    pid = 0;
    return false;
  }

  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // No reset when the last client leaves: the probes below come and go
    // before the window manager is there.
    const char* xvfb[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "2880x1800x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    xvfb_ = spawn(xvfb, environ, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (xvfb_ > 0 && ::poll(&p, 1, 10000) > 0) {
      char ch = 0;
      if (::read(fds[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    // The window manager comes once the server takes connections.
    const auto answers = [&] {
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      const bool ok = !xcb_connection_has_error(c);
      xcb_disconnect(c);
      return ok;
    };
    if (!wait_until([&] { return answers() || !running(xvfb_); }) || !running(xvfb_)) return false;
    const std::string with_display = "DISPLAY=" + display_;
    std::vector<char*> env{const_cast<char*>(with_display.c_str())};
    for (char** v = environ; *v; ++v)
      if (!std::string_view(*v).starts_with("DISPLAY=")) env.push_back(*v);
    env.push_back(nullptr);
    const char* wm[] = {"openbox", nullptr};
    openbox_ = spawn(wm, env.data(), -1);
    // Ready once its check window carries its name: it has taken the screen.
    // Each query has its own time limit so a server that stops answering
    // fails the wait instead of hanging it.
    const std::string check = "w=$(timeout 2 xprop -display " + display_ +
                              " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p') && "
                              "[ -n \"$w\" ] && timeout 2 xprop -display " + display_ +
                              " -id \"$w\" _NET_WM_NAME 2>/dev/null | grep -q Openbox";
    const auto managed = [&] { return std::system(check.c_str()) == 0; };
    return wait_until([&] { return managed() || !running(openbox_) || !running(xvfb_); }) &&
           running(openbox_) && running(xvfb_);
  }

  void stop() {
    for (pid_t* pid : {&openbox_, &xvfb_}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGTERM);
      ::waitpid(*pid, nullptr, 0);
      *pid = 0;
    }
  }

  targets_test::TempDir log_;
  pid_t xvfb_ = 0;
  pid_t openbox_ = 0;
  std::string display_;
  bool ready_ = false;
};

constexpr const char* kScaledRun = "QUORVEL_TEST_SCALED_SCREEN";

// The tests below run in a process of their own on that server with
// GDK_SCALE=2, started from here; on their own they skip.
TEST(EveryPress, OnAScreenAtTwiceTheScale) {
  ScaledServer server;
  ASSERT_TRUE(server.ready()) << "no scaled X server\n" << server.log();
  const auto self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = "DISPLAY=" + server.display() + " GDK_SCALE=2 " + kScaledRun + "=1 '" + self +
                              "' --gtest_filter='ScaledScreen.*' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << "\nX server and window manager:\n" << server.log();
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << output;
}

class ScaledScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kScaledRun)) GTEST_SKIP() << "runs inside EveryPress.OnAScreenAtTwiceTheScale";
    // A new window manager may take a while before it manages its first window.
    static const bool managing = [] {
      const auto own_c = test_support::open_x_connection();
      targets_test::x11::Connection& c = *own_c;
      for (int i = 0; i < 3; ++i)
        if (TestWindow(c, {.title = "First window"}).managed()) return true;
      return false;
    }();
    ASSERT_TRUE(managing) << "the window manager manages no window";
  }
};

TEST_F(ScaledScreen, BoundsPointerAndTapAreInPoints) {
  const auto monitors = platform::capture_library().monitors();
  ASSERT_TRUE(monitors && monitors->size() == 1u);
  EXPECT_EQ(monitors->front().x, 0);
  EXPECT_EQ(monitors->front().width, 1440u);
  EXPECT_EQ(monitors->front().height, 900u);
  EXPECT_FLOAT_EQ(monitors->front().scale_factor, 2.0f);

  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  TestWindow window(c, {.title = "Scaled window", .x = 1800, .y = 1000, .width = 800, .height = 600});
  ASSERT_TRUE(window.managed());
  const auto rect = window.rect();
  const auto windows = platform::capture_library().windows();
  ASSERT_TRUE(windows);
  const auto listed = std::find_if(windows->begin(), windows->end(), [&](auto& w) { return w.id == window.id(); });
  ASSERT_NE(listed, windows->end());
  EXPECT_EQ(listed->x, rect.x / 2);
  EXPECT_EQ(listed->y, rect.y / 2);
  EXPECT_EQ(listed->width, 400u);
  EXPECT_EQ(listed->height, 300u);

  test_x::Client input;
  input.move({2160, 1350});
  const auto pointer = platform::make_device_state()->pointer();
  EXPECT_EQ(pointer.x, 1080);
  EXPECT_EQ(pointer.y, 675);

  // The tap, once it watches (wheel steps tell), gives the press in points too.
  auto tracker = zembro_lib::event_tracker::EventTracker::create();
  tracker.init();
  tracker.enable();
  std::optional<zembro_lib::event_tracker::TrackerEvent> seen;
  for (int i = 0; i < 100 && !seen; ++i) {
    input.click(5);
    std::this_thread::sleep_for(20ms);
    seen = tracker.receiver.try_recv();
  }
  ASSERT_TRUE(seen) << "the tap never reported a wheel step";
  while (tracker.receiver.try_recv()) {
  }
  input.click(1);
  std::optional<zembro_lib::event_tracker::TrackerEvent> press;
  wait_until([&] { return (press = tracker.receiver.try_recv()).has_value(); });
  tracker.disable();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->location, std::make_pair(1080.0, 675.0));
}

TEST_F(ScaledScreen, PressesAtAQuarterAndThreeQuartersAreRecordedAsSuch) {
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  TestWindow surface(c, {.title = "Scaled surface", .x = 100, .y = 100, .width = 2600, .height = 1600});
  ASSERT_TRUE(surface.managed());
  Recording recording(0, display_id());
  test_x::Client input;
  ASSERT_TRUE(first_frame_seen(input, recording.events(), {300, 300}));
  const auto before = records(recording.events(), "step_added").size();
  tap(input, {720, 450}, 30ms);
  // The pointer stays until the press's position has been read.
  ASSERT_TRUE(wait_until([&] { return records(recording.events(), "step_added").size() >= before + 1; }));
  tap(input, {2160, 1350}, 0ms);
  ASSERT_TRUE(wait_until([&] { return records(recording.events(), "step_updated").size() >= before + 2; }));

  const auto added = records(recording.events(), "step_added");
  ASSERT_EQ(added.size(), before + 2) << ::testing::PrintToString(recording.events().lines());
  const double expected[] = {25.0, 75.0};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& step = added[before + i];
    EXPECT_EQ(step["width"], 1440);
    EXPECT_EQ(step["height"], 900);
    EXPECT_DOUBLE_EQ(step["x"].get<double>(), expected[i]);
    EXPECT_DOUBLE_EQ(step["y"].get<double>(), expected[i]);
    const fs::path file = fs::path(std::getenv("XDG_CACHE_HOME")) / "quorvel-test" / "zarn" /
                          (std::to_string(step["step_num"].get<int>()) + ".webp");
    std::ifstream in(file, std::ios::binary);
    const auto image = screenshot_test::decode_step_file({std::istreambuf_iterator<char>(in), {}});
    ASSERT_TRUE(image) << file;
    EXPECT_EQ(image->width, 2880u);  // images keep every pixel
    EXPECT_EQ(image->height, 1800u);
  }
}

TEST_F(ScaledScreen, RaisingScriptFindsAWindowByItsBoundsInPoints) {
  targets_test::TempDir tmp;
  targets_test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  test_support::LogCapture log;
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  // One application, two windows: only title and bounds tell the one asked for.
  TestWindow one(c, {.title = "Doc One", .x = 201, .y = 201, .width = 1401, .height = 1001, .colour = 0xc03030});
  TestWindow two(c, {.title = "Doc Two", .x = 301, .y = 301, .width = 1401, .height = 1001, .colour = 0x3030c0});
  one.activate();
  ASSERT_TRUE(wait_until([&] { return one.is_active(); }));
  zembro_lib::services::focus_window::bring_window_to_focus(two.id());
  EXPECT_TRUE(wait_until([&] { return two.is_active(); }));
  EXPECT_EQ(log.count_starting_with("Successfully executed AppleScript"), 1u);
}

TEST_F(ScaledScreen, DesktopScaleComesFromXsettingsWithoutGdkScale) {
  targets_test::ScopedEnv no_gdk_scale{"GDK_SCALE", ""};
  ::unsetenv("GDK_SCALE");
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  // A settings manager of one integer setting, little-endian.
  const xcb_window_t owner = xcb_generate_id(c.get());
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, owner, c.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = "Gdk/WindowScalingFactor";
  std::vector<std::uint8_t> data = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  data.insert(data.end(), {0, 0, static_cast<std::uint8_t>(name.size()), 0});
  data.insert(data.end(), name.begin(), name.end());
  data.resize((data.size() + 3) & ~std::size_t{3});
  data.insert(data.end(), {0, 0, 0, 0, 3, 0, 0, 0});
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, owner, c.atom("_XSETTINGS_SETTINGS"),
                      c.atom("_XSETTINGS_SETTINGS"), 8, static_cast<std::uint32_t>(data.size()), data.data());
  xcb_set_selection_owner(c.get(), owner, c.atom("_XSETTINGS_S" + std::to_string(c.screen_number())),
                          XCB_CURRENT_TIME);
  EXPECT_FLOAT_EQ(platform::x11::scale_factor(c), 3.0f);
  xcb_destroy_window(c.get(), owner);
  xcb_flush(c.get());
  EXPECT_FLOAT_EQ(platform::x11::scale_factor(c), 1.0f);
}

}  // namespace
