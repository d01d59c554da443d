// The step backlog: presses faster than their images are encoded wait in
// press order, none is lost, and what waits stays within the budgets (packed,
// then in files), with an encoder held back by a gate instead of a clock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "capture/screenshot/step_backlog.h"
#include "support/temp_dir.h"
#include "support/gate.h"
#include "support/wait.h"

namespace {

namespace ss = zembro_lib::services::screenshot;
using zembro_lib::platform::RgbaFrame;
using zembro_lib::utils::Result;
namespace fs = std::filesystem;

using test_support::Gate;

constexpr std::uint32_t kSide = 512;  // 1 MiB images
constexpr std::size_t kImage = std::size_t(kSide) * kSide * 4;

// Image i: a screen-like one (flat areas) for even i, noise for odd i, so
// that some pack small and some hardly at all.
RgbaFrame image(int i) {
  RgbaFrame frame{kSide, kSide, std::vector<std::uint8_t>(kImage)};
  std::mt19937 noise(i);
  for (std::size_t p = 0; p < kImage; ++p)
    frame.pixels[p] = i % 2 ? std::uint8_t(noise()) : std::uint8_t((p / 4096 + i) % 7 * 30);
  return frame;
}

struct Written {
  std::mutex mutex;
  std::vector<int> order;  // of the steps as the workers took them
  std::vector<std::string> errors;
  int intact = 0;
};

ss::StepBacklog::Work work(int i, Gate& gate, Written& written) {
  return [i, &gate, &written](Result<RgbaFrame> got) {
    {
      std::lock_guard lock(written.mutex);
      written.order.push_back(i);
    }
    gate.pass();
    std::lock_guard lock(written.mutex);
    if (!got) {
      written.errors.push_back(got.error());
      return;
    }
    if (got.value().width == kSide && got.value().height == kSide && got.value().pixels == image(i).pixels)
      ++written.intact;
  };
}

std::size_t files_in(const fs::path& folder) {
  std::error_code error;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder, error)) ++n;
  return n;
}

TEST(StepBacklog, PressesFasterThanEncodingWaitWithinTheBudgetsAndNoneIsLost) {
  targets_test::TempDir spill;
  const ss::StepBacklog::Limits limits{.workers = 1, .raw_bytes = 4 * kImage, .packed_bytes = kImage};
  constexpr int kSteps = 40;
  Gate gate;
  Written written;
  std::atomic<int> idle{0};
  {
    ss::StepBacklog backlog(limits);
    backlog.on_idle([&] { ++idle; });
    for (int i = 0; i < kSteps; ++i) backlog.submit(image(i), work(i, gate, written), [&] { return spill.path(); });

    // The one worker is held in its first step; the rest wait.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.waiting() == 1; }));
    ASSERT_TRUE(test_support::wait_until([&] { return backlog.held().raw_bytes <= limits.raw_bytes; }))
        << "images as captured: " << backlog.held().raw_bytes;
    const auto held = backlog.held();
    EXPECT_EQ(held.waiting, std::size_t(kSteps - 1));
    EXPECT_LE(held.packed_bytes, limits.packed_bytes);
    EXPECT_GT(held.spilled, 0u);
    EXPECT_EQ(files_in(spill.path()), held.spilled);

    gate.open();
    ASSERT_TRUE(test_support::wait_until([&] { return idle > 0 && backlog.held().waiting == 0; }, std::chrono::seconds(60)));
  }
  std::lock_guard lock(written.mutex);
  EXPECT_TRUE(written.errors.empty()) << written.errors.front();
  EXPECT_EQ(written.intact, kSteps);
  std::vector<int> in_order(kSteps);
  for (int i = 0; i < kSteps; ++i) in_order[i] = i;
  EXPECT_EQ(written.order, in_order);
  EXPECT_EQ(files_in(spill.path()), 0u);
}

TEST(StepBacklog, WorkersRunStepsSideBySideUpToThePoolAndRunWhatWaitsAtTheEnd) {
  targets_test::TempDir spill;
  Gate gate;
  Written written;
  {
    ss::StepBacklog backlog({.workers = 3});
    for (int i = 0; i < 8; ++i) backlog.submit(image(i), work(i, gate, written), [&] { return spill.path(); });
    ASSERT_TRUE(test_support::wait_until([&] { return gate.waiting() == 3; }));
    EXPECT_TRUE(test_support::nothing_for(std::chrono::milliseconds(100), [&] { return gate.waiting() > 3; }));
    EXPECT_EQ(backlog.held().waiting, 5u);
    gate.open();
  }  // the end runs what still waits
  std::lock_guard lock(written.mutex);
  EXPECT_EQ(written.intact, 8);
}

TEST(StepBacklog, AnImageWhoseFileIsGoneIsToldToItsStepAndTheOthersGoOn) {
  targets_test::TempDir spill;
  const ss::StepBacklog::Limits limits{.workers = 1, .raw_bytes = kImage, .packed_bytes = 0};
  Gate gate;
  Written written;
  std::size_t spilled = 0;
  {
    ss::StepBacklog backlog(limits);
    for (int i = 0; i < 6; ++i) backlog.submit(image(i), work(i, gate, written), [&] { return spill.path(); });
    ASSERT_TRUE(test_support::wait_until([&] { return gate.waiting() == 1 && backlog.held().raw_bytes <= kImage; }));
    spilled = backlog.held().spilled;
    ASSERT_GT(spilled, 0u);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(spill.path(), error)) fs::remove(entry.path(), error);
    gate.open();
  }  // every step has run
  EXPECT_EQ(written.errors.size(), spilled);
  for (const auto& e : written.errors) EXPECT_NE(e.find("cannot be read"), std::string::npos) << e;
  EXPECT_EQ(written.intact + int(written.errors.size()), 6);
}

}  // namespace
