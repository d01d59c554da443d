// A screen recording through both paths with presses far faster than step
// images are encoded, each followed by a scroll so that every step has video
// frames and opens a video encoder: every press becomes a step, the
// process's memory stays bounded while images and encoders wait, and what
// the recording took is given back once they are written.
// (bench/step_memory gives the figures of 1000 steps.)

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "display/x_test_client.h"
#include "capture/events.h"
#include "capture/video/capture.h"
#include "capture/webp_effort.h"
#include "capture/screenshot/screenshot.h"
#include "framework/app.h"
#include "platform/capture_library.h"
#include "support/changing_screen.h"
#include "support/memory_sampler.h"
#include "support/screenshot_fakes.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "utils/allocator.h"

namespace {

using namespace std::chrono_literals;
namespace ss = zembro_lib::services::screenshot;
namespace effort = zembro_lib::services::webp_effort;
namespace x11 = zembro_lib::platform::x11;
using test_support::megabytes;

constexpr long long kMiB = 1024 * 1024;

struct StepCounts {
  std::set<int> added;
  std::set<int> converted;
  bool stopped = false;  // the video path's `recording` false
};

StepCounts counts(screenshot_test::EventRecord& events) {
  StepCounts out;
  for (const auto& e : events.all()) {
    if (e.name == "recording" && e.payload == false) out.stopped = true;
    if (!e.payload.is_string()) continue;
    const auto record = nlohmann::json::parse(e.payload.get<std::string>(), nullptr, false);
    if (!record.is_object() || !record.contains("step_num")) continue;
    if (e.name == "step_added") out.added.insert(record["step_num"].get<int>());
    if (e.name == "step_updated" && record.value("screenshot_status", "") == "converted")
      out.converted.insert(record["step_num"].get<int>());
  }
  return out;
}

TEST(StepMemory, PressesFasterThanEncodingKeepMemoryBoundedAndGiveItBackAfterTheRecording) {
  zembro_lib::utils::allocator::tune_for_long_recordings();  // as the program does at start
  test_support::TempHome home;
  screenshot_test::EventRecord events;
  events.install();
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-test";
  const framework::App app = framework::App::headless(context);
  const auto monitors = zembro_lib::platform::capture_library().monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const auto screen = monitors->front();

  test_support::ChangingScreen page;
  test_x::Client input;
  const auto tap = [&](int i) {
    input.move({100 + (i * 37) % int(screen.width - 200), 100 + (i * 53) % int(screen.height - 200)});
    input.click(1);
    input.click(5);  // the step's video: frames until the next press
  };
  ss::start(app, 0, screen.id);
  zembro_lib::recorder::capture::start(app, 0, screen.id);
  ASSERT_TRUE(test_support::wait_until(ss::has_frame));
  // A few steps first, so that what every recording sets up once is there
  // before the figure to come back to.
  for (int i = 0; i < 4; ++i) {
    tap(i);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(test_support::wait_until([&] { return counts(events).converted.size() >= 4; }, 60s));
  std::this_thread::sleep_for(300ms);
  const long long before = test_support::rss_bytes();
  test_support::MemorySampler sampler;

  // Encoding held far behind the presses: the slowest lossless effort while
  // they come (each image takes seconds), the usual one once they are done.
  const auto usual = effort::effort_for(effort::ImageUse::StepImage);
  effort::set_effort_for(effort::ImageUse::StepImage, {6, 100, 0});
  constexpr int kPresses = 60;
  const auto warm = counts(events).added.size();
  for (int i = 0; i < kPresses; ++i) {
    tap(i);
    std::this_thread::sleep_for(50ms);
  }
  const bool all_seen =
      test_support::wait_until([&] { return counts(events).added.size() >= warm + kPresses; }, 30s);
  effort::set_effort_for(effort::ImageUse::StepImage, usual);
  ss::stop();
  zembro_lib::recorder::capture::stop();
  ASSERT_TRUE(all_seen) << counts(events).added.size() - warm << " of " << kPresses << " presses made a step";

  ASSERT_TRUE(test_support::wait_until(
      [&] {
        const auto now = counts(events);
        return now.stopped && now.converted.size() == now.added.size();
      },
      180s));
  const long long peak = sampler.peak();
  // The last image's worker and the video path's frame loop hand memory
  // back just after the last events: wait until it is within the bound.
  long long after = 0;
  const bool given_back = test_support::wait_until(
      [&] {
        after = test_support::rss_bytes();
        return after - before < 100 * kMiB;
      });
  zembro_lib::events::set_emitter(nullptr);

  const auto made = counts(events);
  EXPECT_EQ(made.added.size(), warm + kPresses + 1);  // and the last step at stop
  EXPECT_EQ(made.converted, made.added);
  EXPECT_EQ(*made.added.rbegin(), int(made.added.size()) - 1) << "numbers 0 to n - 1, none missing";
  EXPECT_LT(peak, 1024 * kMiB) << "before " << megabytes(before) << " MB, peak " << megabytes(peak) << " MB";
  EXPECT_TRUE(given_back) << "before " << megabytes(before) << " MB, after " << megabytes(after) << " MB";
  RecordProperty("rss_before_mb", std::to_string(int(megabytes(before))));
  RecordProperty("rss_peak_mb", std::to_string(int(megabytes(peak))));
  RecordProperty("rss_after_mb", std::to_string(int(megabytes(after))));
}

}  // namespace
