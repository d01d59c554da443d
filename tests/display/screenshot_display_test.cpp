// The screenshot path against a real X server and window manager: real
// windows, real clicks through XTEST, the input poller and the X11 capture.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <mutex>
#include <span>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/x_test_client.h"
#include "capture/events.h"
#include "framework/app.h"
#include "framework/log.h"
#include "platform/capture_library.h"
#include "capture/screenshot/screenshot.h"
#include "support/screenshot_fakes.h"
#include "support/temp_home.h"
#include "support/x_windows.h"

const framework::AssetTable& quorvel_test_assets();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ss = zembro_lib::services::screenshot;
using screenshot_test::decode_step_file;
using targets_test::TestWindow;

framework::ApplicationContext test_context(std::vector<framework::WindowConfig> windows = {}) {
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-test";
  context.config.product_name = "Quorvel Test";
  context.config.version = "0.0.1";
  context.config.windows = std::move(windows);
  context.assets = &quorvel_test_assets();
  return context;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Collects the log messages for the life of the object.
class LogLines {
 public:
  LogLines() {
    framework::log::forward_to([this](const std::string& message, int) {
      std::lock_guard lock(mutex_);
      lines_.push_back(message);
    });
  }
  ~LogLines() { framework::log::forward_to(nullptr); }
  std::size_t count(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::size_t(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A press held over several polls of the poller, then let go for as long,
// so the next press is one of its own.
void click_at(test_x::Client& input, test_x::Point at) {
  input.move(at);
  input.press(1);
  std::this_thread::sleep_for(150ms);
  input.release(1);
  std::this_thread::sleep_for(150ms);
}

// Once the path holds its first frame (a press before it only logs that
// there is none), one click at `at`; true when it ended with `taken`.
bool click_once_framed(test_x::Client& input, test_x::Point at, LogLines& log, const std::string& taken) {
  if (!targets_test::wait_until(ss::has_frame)) return false;
  click_at(input, at);
  return targets_test::wait_until([&] { return log.count(taken) >= 1; }) && log.count(taken) == 1;
}

std::vector<nlohmann::json> step_records(screenshot_test::EventRecord& events, const char* name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events.all())
    if (e.name == name) out.push_back(nlohmann::json::parse(e.payload.get<std::string>()));
  return out;
}

TEST(ScreenshotDisplay, WindowRecordingTurnsRealClicksIntoStepFiles) {
  const test_support::TempHome home;
  screenshot_test::EventRecord events;
  events.install();
  LogLines log;
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  TestWindow target(c, {.title = "Recorded", .x = 300, .y = 200, .width = 640, .height = 480, .colour = 0x2040c0});
  ASSERT_TRUE(target.managed());
  target.add_patch(20, 20, 200, 100, 0xe0c020);
  target.add_patch(400, 300, 120, 90, 0x20c040);
  TestWindow other(c, {.title = "Other", .x = 1100, .y = 200, .width = 500, .height = 400, .colour = 0x803030});
  const auto rect = target.rect();

  const auto app = framework::App::headless(test_context());
  ss::start(app, 1, target.id());
  // The raising script has put the target in front.
  ASSERT_TRUE(targets_test::wait_until([&] { return target.is_active(); }));

  test_x::Client input;
  const test_x::Point points[] = {{rect.x + 160, rect.y + 120}, {rect.x + 480, rect.y + 360}, {rect.x + 64, rect.y + 432}};
  ASSERT_TRUE(click_once_framed(input, points[0], log, "Dimensions: 640x480"));
  for (const auto& p : std::span(points).subspan(1)) click_at(input, p);
  // A click on another window is no step (it comes to the front).
  click_at(input, {1300, 400});
  ASSERT_TRUE(targets_test::wait_until([&] { return step_records(events, "step_updated").size() >= 3; }));
  EXPECT_TRUE(test_support::nothing_for(300ms, [&] { return step_records(events, "step_added").size() > 3; }));

  const auto added = step_records(events, "step_added");
  ASSERT_EQ(added.size(), 3u) << ::testing::PrintToString(events.lines());
  EXPECT_EQ(step_records(events, "step_updated").size(), 3u);
  const auto content = zembro_lib::platform::capture_library().capture_window(target.id());
  ASSERT_TRUE(content) << content.error();
  for (std::uint32_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(added[n]["step_num"], n);
    EXPECT_EQ(added[n]["width"], 640);
    EXPECT_EQ(added[n]["height"], 480);
    EXPECT_DOUBLE_EQ(added[n]["x"].get<double>(), (points[n].x - rect.x) * 100.0 / 640);
    EXPECT_DOUBLE_EQ(added[n]["y"].get<double>(), (points[n].y - rect.y) * 100.0 / 480);
    const auto image = decode_step_file(read_file(home.root() / "XDG_CACHE_HOME/quorvel-test/zarn" /
                                                  (std::to_string(n) + ".webp")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 480u);
    EXPECT_TRUE(image->pixels == content.value().pixels) << "the step is not the window's content";
  }

  ss::stop();
  ASSERT_TRUE(targets_test::wait_until([&] { return step_records(events, "step_updated").size() >= 4; }));
  const auto last = step_records(events, "step_added").back();
  EXPECT_EQ(last["step_num"], 3);
  EXPECT_FALSE(last.contains("x"));
  zembro_lib::events::set_emitter(nullptr);
}

// A click on one of the program's own windows is no step, told by the window
// under the press. Presses on it come while the main thread switches video
// slides, which take the maker lock: neither may wait for the other.
TEST(ScreenshotDisplay, OwnWindowClicksAreSkippedAndNeverBlockTheMainThread) {
  const test_support::TempHome home;
  screenshot_test::EventRecord events;
  events.install();
  LogLines log;
  framework::WindowConfig own;
  own.label = "main";
  own.title = "Quorvel Own";
  own.width = 400;
  own.height = 300;

  std::string failure = "did not finish";
  framework::Builder builder;
  builder.setup([&](framework::App& app) {
    std::thread([app] {
      std::this_thread::sleep_for(60s);  // a time limit: a hung test fails instead of hanging
      app.exit(99);
    }).detach();
    std::thread([app, &failure, &log] {
      auto done = [&](std::string why) {
        failure = std::move(why);
        ss::stop();
        app.exit(failure.empty() ? 0 : 1);
      };
      if (!targets_test::wait_until([&] { return app.get_window("main")->is_focused(); }, 10000))
        return done("the own window never got the focus");
      auto& capture = zembro_lib::platform::capture_library();
      const auto monitors = capture.monitors();
      std::optional<zembro_lib::platform::CaptureWindow> mine;
      for (const auto& w : capture.windows().value_or(std::vector<zembro_lib::platform::CaptureWindow>{}))
        if (w.title == "Quorvel Own") mine = w;
      if (!monitors || monitors->empty() || !mine) return done("no display or no own window listed");

      ss::start(app, 0, monitors->front().id);
      test_x::Client input;
      if (!click_once_framed(input, {mine->x + 200, mine->y + 150}, log, "Quorvel window clicked, skip"))
        return done("the click on the own window was not skipped");

      std::thread presses([on = test_x::Point{mine->x + 200, mine->y + 150}] {
        for (int i = 0; i < 200; ++i) ss::clicked(on.x, on.y);
      });
      for (int i = 0; i < 50; ++i)
        app.run_on_main_sync([] {
          ss::enable_video_slide_mode();
          ss::disable_video_slide_mode();
        });
      presses.join();
      done("");
    }).detach();
  });
  const int code = builder.run(test_context({own}));
  EXPECT_EQ(code, 0) << failure;
  EXPECT_EQ(log.count("Quorvel window clicked, skip"), 201u);
  // Only the placeholders of the switches: no step from any press.
  std::size_t with_position = 0;
  for (const auto& r : step_records(events, "step_added")) with_position += r.contains("x") && r["width"] != 0;
  EXPECT_EQ(with_position, 0u);
  zembro_lib::events::set_emitter(nullptr);
}

}  // namespace
