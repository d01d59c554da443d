/*
 * Tests the process-wide logger in framework::log: the exact line format with a UTC stamp, whether
 * an existing log file is kept or replaced when opened, escaping of control characters, which
 * levels reach the file, stdout and the forwarder, recovery after failed writes, and one logger
 * per target. Tests pick the folder with open_file, log through get(target), and call flush before
 * reading the file. The Log fixture clears the forwarder and flushes after each test because the
 * logger's outputs are shared by the whole process and outlive any single test.
 */
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/log.h"
#include "support/file_text.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using spdlog::level::level_enum;

// Builds a folder path under gtest's temp dir, keyed by name and process id, and removes any
// leftover from an earlier run. The folder itself is not created, so open_file finds it missing
// unless the test makes it.
fs::path fresh_folder(const std::string& name) {
  const auto folder = fs::path(testing::TempDir()) / ("log_test_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  return folder;
}

// Puts the logger's process-wide outputs back into a quiet state after each test.
class Log : public testing::Test {
 protected:
  // Forwarders in these tests capture locals by reference, so leaving one installed would let a
  // later record call into a finished test's frame.
  void TearDown() override {
    framework::log::forward_to(nullptr);
    framework::log::flush();
  }
};

// One expected format_line result: epoch_seconds plus extra_ms make the time point, and line is
// the exact string it must give.
struct LineCase {
  seconds::rep epoch_seconds;
  milliseconds::rep extra_ms;
  level_enum level;
  const char* target;
  const char* message;
  const char* line;
};

TEST_F(Log, LineHoldsUtcStampLevelAndTarget) {
  // critical is printed as ERROR, so only five level names appear. 1709251199 is the last second
  // of 2024-02-29 in UTC, so adding 999 ms must still give 23:59:59 and not roll into March.
  const LineCase cases[] = {
      {1709251199, 0, spdlog::level::info, "zembro_lib", "Opening permissions settings",
       "[2024-02-29][23:59:59][INFO][zembro_lib] Opening permissions settings"},
      // A stamp never runs ahead of the record: fractions are cut, not rounded.
      {1709251199, 999, spdlog::level::err, "zembro_lib::services::screenshot", "x",
       "[2024-02-29][23:59:59][ERROR][zembro_lib::services::screenshot] x"},
      {0, 0, spdlog::level::warn, "t", "", "[1970-01-01][00:00:00][WARN][t] "},
      {946684800, 1, spdlog::level::critical, "t", "a b", "[2000-01-01][00:00:00][ERROR][t] a b"},
      {1700000000, 0, spdlog::level::debug, "t", "m", "[2023-11-14][22:13:20][DEBUG][t] m"},
      {1700000000, 0, spdlog::level::trace, "t", "m", "[2023-11-14][22:13:20][TRACE][t] m"},
  };
  // The local time zone must not leak into the stamp.
  const char* old_tz = std::getenv("TZ");
  // setenv may invalidate getenv's pointer, so the value is copied first; an unset TZ is told
  // apart by old_tz being null.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  for (const auto& c : cases) {
    // The time point counts from the Unix epoch, so epoch_seconds 0 must print as
    // [1970-01-01][00:00:00] even with TZ set to a zone behind UTC.
    const system_clock::time_point time{seconds(c.epoch_seconds) + milliseconds(c.extra_ms)};
    EXPECT_EQ(framework::log::format_line(time, c.level, c.target, c.message), c.line);
  }
  // Put TZ back as it was, or unset it, so later tests see the original zone.
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// existing is the size of the file written before open_file; replaced says whether those bytes
// must be gone afterwards.
struct SizeCase {
  std::uintmax_t existing;
  bool replaced;
};

class LogFileSize : public Log, public testing::WithParamInterface<SizeCase> {};

TEST_P(LogFileSize, OnlyAFileOverTheLimitIsReplaced) {
  const auto folder = fresh_folder("size_" + std::to_string(GetParam().existing));
  fs::create_directories(folder);
  const auto path = folder / "quorvel.log";
  // The old content is all 'o' bytes, so a kept prefix can be compared byte for byte.
  const std::string old(GetParam().existing, 'o');
  std::ofstream(path, std::ios::binary) << old;

  framework::log::open_file(folder);
  framework::log::get("framework::log_test")->info("after start");
  framework::log::flush();

  const auto content = test_support::file_text(path);
  const std::string line_end = "[INFO][framework::log_test] after start\n";
  // The stamp "[YYYY-MM-DD][HH:MM:SS]" is 12 plus 10, so 22 characters.
  const std::size_t line_size = 22 + line_end.size();  // after "[date][time]"
  const std::string kept = GetParam().replaced ? "" : old;
  // A kept file has the old bytes in front of the new line; a replaced one holds only the new
  // line.
  ASSERT_EQ(content.size(), kept.size() + line_size);
  EXPECT_EQ(content.substr(0, kept.size()), kept);
  EXPECT_THAT(content, testing::EndsWith(line_end));
  fs::remove_all(folder);
}

// 500000 is the boundary: a file of that size or smaller is appended to, one byte more is
// replaced, and an empty file counts as kept.
INSTANTIATE_TEST_SUITE_P(Limit, LogFileSize,
                         testing::Values(SizeCase{500001, true}, SizeCase{500000, false}, SizeCase{499999, false},
                                         SizeCase{0, false}));

TEST_F(Log, MissingFolderIsCreated) {
  const auto folder = fresh_folder("missing") / "deeper";
  // The second argument names the file, so the log is stem.log; both missing folder levels must be
  // made.
  framework::log::open_file(folder, "stem");
  framework::log::get("framework::log_test")->info("first");
  framework::log::flush();
  EXPECT_THAT(test_support::file_text(folder / "stem.log"), testing::EndsWith("[INFO][framework::log_test] first\n"));
  // fresh_folder returned the parent of deeper, so the parent is what gets removed.
  fs::remove_all(folder.parent_path());
}

TEST_F(Log, TextFromOutsideStaysOnItsRecordsLine) {
  // A release's address from the service, an error text from the network.
  const auto folder = fresh_folder("one_line");
  framework::log::open_file(folder, "stem");
  framework::log::get("framework::log_test")
      ->info("version 9.9.9 is available at {}", "https://x.example/p\n[2026-01-01][00:00:00][INFO][zembro_lib] forged\r\x1b[2J");
  framework::log::flush();
  const auto text = test_support::file_text(folder / "stem.log");
  // Exactly one newline means the embedded line break did not end the record; it is written as the
  // two characters backslash and n.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THAT(text, testing::HasSubstr("p\\n[2026-01-01][00:00:00][INFO][zembro_lib] forged\\r\\u{1b}[2J\n"));
  fs::remove_all(folder);
}

TEST_F(Log, EveryOutputGetsInfoAndAboveOnly) {
  const auto folder = fresh_folder("outputs");
  framework::log::open_file(folder);
  std::vector<std::pair<std::string, int>> forwarded;
  // The forwarder gets the bare message without stamp or target, plus a number for the level.
  framework::log::forward_to([&](const std::string& message, int level) { forwarded.emplace_back(message, level); });

  // Stdout is captured so the console output can be compared with the file.
  testing::internal::CaptureStdout();
  auto logger = framework::log::get("framework::log_test");
  logger->trace("t");
  logger->debug("d");
  logger->info("i {}", 1);
  logger->warn("w");
  logger->error("e");
  logger->critical("c");
  const auto out = testing::internal::GetCapturedStdout();
  framework::log::flush();

  using P = std::pair<std::string, int>;
  // trace and debug reach no output; info is 3, warn 4, and both error and critical arrive as 5.
  EXPECT_THAT(forwarded, testing::ElementsAre(P{"i 1", 3}, P{"w", 4}, P{"e", 5}, P{"c", 5}));
  const auto file = test_support::file_text(folder / "quorvel.log");
  // Console and file receive the same bytes.
  EXPECT_EQ(file, out);
  // Lines are "[date][time][LEVEL][target] message": cut the stamp away.
  std::vector<std::string> rest;
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    // Index 0 opens the date, 11 and 12 join date and time, and 21 closes the time, so the rest
    // starts at 22.
    ASSERT_GE(line.size(), 22u) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(11, 2), "][");
    EXPECT_EQ(line.substr(21, 1), "]");
    rest.push_back(line.substr(22));
  }
  EXPECT_THAT(rest, testing::ElementsAre("[INFO][framework::log_test] i 1", "[WARN][framework::log_test] w",
                                         "[ERROR][framework::log_test] e", "[ERROR][framework::log_test] c"));
  fs::remove_all(folder);
}

// Splits text on newlines without the terminators; a final piece with no newline still becomes a
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A full disk, made with the file size limit: writes past `bytes` fail as they
// do when the disk has no room, until the limit is lifted again.
class DiskRoom {
 public:
  // SIGXFSZ is ignored so a write past the limit fails with an error instead of the signal ending
  // the process.
  DiskRoom() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  // The limit is lifted before the old handler returns, so no write can raise the default signal
  // in between.
  ~DiskRoom() {
    free();
    std::signal(SIGXFSZ, old_handler_);
  }
  // Only the soft limit changes; the hard limit stays, so free can raise the soft limit back
  // without privileges.
  void fill_at(std::uintmax_t bytes) {
    rlimit full = saved_;
    full.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &full);
  }
  void free() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

struct FullDiskCase {
  const char* name;
  std::uintmax_t room;  // bytes past the first line that still fit
};

// Room 0 makes the disk full exactly at a line boundary; room 10 lets the first ten bytes of "lost
// one" land as a partial line.
TEST_F(Log, ComesBackOnceTheDiskHasRoomAgainAndSaysHowManyLinesWereLost) {
  const FullDiskCase cases[] = {{"full_after_a_line", 0}, {"full_within_a_line", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = fresh_folder(c.name);
    framework::log::open_file(folder);
    auto logger = framework::log::get("framework::log_test");
    testing::internal::CaptureStdout();
    logger->info("before");
    {
      DiskRoom disk;
      // The limit is the current file size plus room, counted after "before" was written.
      disk.fill_at(fs::file_size(folder / "quorvel.log") + c.room);
      logger->info("lost one");
      logger->info("lost two");
      logger->info("lost three");
      disk.free();
      // This is the first write after room returns, so it must be preceded by a notice counting
      // the three lost lines.
      logger->info("after");
      logger->info("and on");
    }
    testing::internal::GetCapturedStdout();
    framework::log::flush();

    const auto lines = lines_of(test_support::file_text(folder / "quorvel.log"));
    std::vector<std::string> rest;
    // The partial line from the room-10 case is shorter than a stamp and is kept whole.
    for (const auto& line : lines) rest.push_back(line.size() > 22 ? line.substr(22) : line);
    // A line cut off by the full disk stays, ended, before the notice.
    const std::size_t cut = c.room ? 1 : 0;
    ASSERT_EQ(rest.size(), 4 + cut) << test_support::file_text(folder / "quorvel.log");
    EXPECT_EQ(rest[0], "[INFO][framework::log_test] before");
    EXPECT_EQ(rest[1 + cut], "[INFO][framework::log] 3 log lines were lost");
    EXPECT_EQ(rest[2 + cut], "[INFO][framework::log_test] after");
    EXPECT_EQ(rest[3 + cut], "[INFO][framework::log_test] and on");
    fs::remove_all(folder);
  }
}

TEST_F(Log, AFolderRemovedUnderTheLogIsMadeAgain) {
  const auto folder = fresh_folder("removed");
  framework::log::open_file(folder);
  auto logger = framework::log::get("framework::log_test");
  testing::internal::CaptureStdout();
  logger->info("before");
  // A write to the descriptor of an unlinked file still succeeds, which is why a zero size limit
  // is set below to make "lost" fail.
  fs::remove_all(folder);
  {
    // The removed file's descriptor fails the next line; the line after it makes the folder and file anew.
    DiskRoom disk;
    disk.fill_at(0);
    logger->info("lost");
  }
  logger->info("after");
  testing::internal::GetCapturedStdout();
  const auto lines = lines_of(test_support::file_text(folder / "quorvel.log"));
  ASSERT_EQ(lines.size(), 2u);
  // "before" went to the removed file, so the new file starts with the notice, worded for a single
  // line.
  EXPECT_THAT(lines[0], testing::EndsWith("[INFO][framework::log] 1 log line was lost"));
  EXPECT_THAT(lines[1], testing::EndsWith("[INFO][framework::log_test] after"));
  fs::remove_all(folder);
}

// get keeps one logger per target: the same target gives the same pointer and the name equals the
// target.
TEST_F(Log, SameTargetGivesSameLogger) {
  EXPECT_EQ(framework::log::get("framework::log_test::a"), framework::log::get("framework::log_test::a"));
  EXPECT_NE(framework::log::get("framework::log_test::a"), framework::log::get("framework::log_test::b"));
  EXPECT_EQ(framework::log::get("framework::log_test::a")->name(), "framework::log_test::a");
}

// The pages' forwarder hands records to the main thread and may wait for it
// while that thread logs; forwarding must not hold the writers' lock then.
TEST_F(Log, ForwardingMayWaitForAnotherThreadThatLogs) {
  auto logger = framework::log::get("framework::log_test");
  std::mutex mutex;
  std::vector<std::string> forwarded;
  bool other_done = false;
  std::thread other;
  // Forwarding "outer" starts a thread that logs and waits up to five seconds; if forwarding held
  // the writers' lock, that thread's info would block and other_done would be false.
  framework::log::forward_to([&](const std::string& message, int) {
    {
      // The forwarder runs on both threads, so the shared vector is guarded.
      std::lock_guard lock(mutex);
      forwarded.push_back(message);
    }
    // Only "outer" starts a thread, so the other thread's own forwarded record does not start
    // another.
    if (message != "outer") return;
    std::promise<void> logged;
    auto done = logged.get_future();
    other = std::thread([&logger, logged = std::move(logged)]() mutable {
      logger->info("from the other thread");
      logged.set_value();
    });
    other_done = done.wait_for(seconds(5)) == std::future_status::ready;
  });
  testing::internal::CaptureStdout();
  logger->info("outer");
  other.join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(other_done);
  std::lock_guard lock(mutex);
  EXPECT_THAT(forwarded, testing::UnorderedElementsAre("outer", "from the other thread"));
}

}  // namespace
