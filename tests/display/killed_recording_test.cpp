// A recording killed with SIGKILL while presses come every 100 ms: every
// step image left in the step folder is whole and decodes.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "capture/screenshot/screenshot.h"
#include "recorder/commands.h"
#include "support/file_text.h"
#include "support/recorder_support.h"
#include "support/temp_home.h"
#include "support/x_windows.h"

namespace {

using namespace recorder_test;
namespace fs = std::filesystem;

// A launched copy of this test binary runs KilledRecordingChild.Run: it
// records the window named here until it is killed.
constexpr const char* kWindowVar = "QUORVEL_TEST_RECORD_WINDOW";
constexpr const char* kReadyVar = "QUORVEL_TEST_RECORD_READY";

TEST(KilledRecordingChild, Run) {
  const char* window = std::getenv(kWindowVar);
  const char* ready = std::getenv(kReadyVar);
  if (!window || !ready) GTEST_SKIP() << "runs only as a launched second process";
  targets_test::LogCapture logs;
  const framework::App app = framework::App::headless(test_context());
  zembro_lib::recorder::commands::start_recording(app, 1, static_cast<std::uint32_t>(std::stoul(window)));
  // Ready once presses make steps: the screenshot path holds its first frame.
  if (!wait_until([&] { return logs.count_starting_with("New step, start new encoder thread (-1 -> 0)") > 0; }) ||
      !wait_until(zembro_lib::services::screenshot::has_frame))
    std::_Exit(3);
  std::ofstream(ready) << "recording";
  for (;;) std::this_thread::sleep_for(1s);  // until killed
}

bool decodes(const fs::path& file) {
  const std::string bytes = test_support::file_text(file);
  int width = 0, height = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height);
  WebPFree(pixels);
  return pixels != nullptr && width > 0 && height > 0;
}

TEST(KilledRecording, LeavesOnlyWholeStepImages) {
  test_support::TempHome home;
  const fs::path folder = home.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn";
  const fs::path ready = home.root() / "ready";
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  // Large and busy enough that writing one image takes a while.
  targets_test::TestWindow window(c, {.title = "Killed recording", .x = 0, .y = 0, .width = 1600, .height = 1000,
                                      .colour = 0x2a6fb0});
  ASSERT_TRUE(window.managed());
  const auto rect = window.rect();

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=KilledRecordingChild.Run";
  const std::string window_text = std::to_string(window.id());
  const pid_t child = fork();
  if (child == 0) {
    setenv(kWindowVar, window_text.c_str(), 1);
    setenv(kReadyVar, ready.c_str(), 1);
    execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  const bool recording = wait_until([&] { return fs::exists(ready); }, 30s);
  if (!recording) kill(child, SIGKILL);
  ASSERT_TRUE(recording) << "the recording did not start";

  const std::string inside = std::to_string(rect.x + rect.width / 2) + " " + std::to_string(rect.y + rect.height / 2);
  ASSERT_EQ(std::system(("xdotool mousemove " + inside).c_str()), 0);
  std::size_t images = 0;
  for (int press = 0; press < 60 && images < 8; ++press) {
    std::system("xdotool mousedown 1 sleep 0.06 mouseup 1 sleep 0.04");
    images = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) images += entry.path().extension() == ".webp";
  }
  // Killed while presses still come, so step threads are mid-write.
  std::thread presses([] {
    std::system("xdotool mousedown 1 sleep 0.06 mouseup 1 sleep 0.04 mousedown 1 sleep 0.06 mouseup 1");
  });
  std::this_thread::sleep_for(120ms);  // into the presses: the kill lands mid-step
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  presses.join();

  std::vector<fs::path> steps;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (entry.path().extension() == ".webp") steps.push_back(entry.path());
    else EXPECT_EQ(name.front(), '.') << "only hidden temporary files besides the steps: " << name;
  }
  ASSERT_FALSE(steps.empty()) << "the screenshot path wrote no images";
  for (const auto& file : steps) EXPECT_TRUE(decodes(file)) << file << " is not a whole image";
}

}  // namespace
