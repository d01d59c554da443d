/*
 * Exercises TaskRuntime, which is built from a count of workers to keep and an idle period. spawn
 * hands each task to a worker and adds workers while tasks block. Workers that stay idle past the
 * period retire until only the kept count remains. The tests cover blocking, exceptions,
 * destruction with tasks still running, and retirement, using Gate to hold tasks and wait_until to
 * poll for a state.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "framework/runtime/tasks.h"
#include "support/gate.h"
#include "support/wait.h"

namespace {
using namespace std::chrono_literals;

using test_support::Gate;
using test_support::wait_until;

// Whatever the number of kept workers, a task waiting for a later one must
// see it run.
class TaskRuntimeKept : public testing::TestWithParam<std::size_t> {};

// The first task waits on a gate that only the second task opens. It sees true only if the second
// task runs while the first is still blocked, and this must hold for 0, 1 and 4 kept workers.
TEST_P(TaskRuntimeKept, BlockedTaskDoesNotHoldUpAnother) {
  framework::TaskRuntime runtime(GetParam(), 50ms);
  // Warm the runtime up so idle workers exist, as in a running program.
  std::atomic<int> warm{0};
  for (int i = 0; i < 3; ++i) runtime.spawn([&] { ++warm; });
  ASSERT_TRUE(wait_until([&] { return warm == 3; }));

  Gate second_ran;
  std::promise<bool> first_saw;
  auto first_result = first_saw.get_future();
  runtime.spawn([&] { first_saw.set_value(second_ran.wait()); });
  runtime.spawn([&] { second_ran.open(); });
  EXPECT_TRUE(first_result.get());
}

INSTANTIATE_TEST_SUITE_P(Workers, TaskRuntimeKept, testing::Values(0u, 1u, 4u));

TEST(TaskRuntime, ManyBlockingTasksAllRunAtOnce) {
  constexpr int kTasks = 64;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  Gate release;
  {
    framework::TaskRuntime runtime(2, 50ms);
    for (int i = 0; i < kTasks; ++i)
      runtime.spawn([&] {
        ++started;
        release.wait();
        ++finished;
      });
    // Every task gets going before any may finish.
    EXPECT_TRUE(wait_until([&] { return started == kTasks; }));
    // The runtime grows to one worker per blocked task, 64 here, far past the 2 it keeps.
    EXPECT_EQ(runtime.worker_count(), static_cast<std::size_t>(kTasks));
    release.open();
  }
  // The destructor ran at the closing brace and waited, so every task has finished.
  EXPECT_EQ(finished, kTasks);
}

// A task that throws, whether a standard exception or an int, must not stop the single kept worker
// from running the next task.
TEST(TaskRuntime, FailingTaskLeavesTheRuntimeWorking) {
  framework::TaskRuntime runtime(1, 50ms);
  std::promise<void> ran;
  runtime.spawn([] { throw std::runtime_error("task failure"); });
  runtime.spawn([] { throw 7; });
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(TaskRuntime, DestructionWaitsForRunningTasksAndTheirFollowUps) {
  std::atomic<bool> finished{false};
  std::atomic<bool> follow_up{false};
  Gate started;
  {
    framework::TaskRuntime runtime(0, 10ms);
    runtime.spawn([&] {
      started.open();
      std::this_thread::sleep_for(200ms);  // a task still running when the runtime is destroyed
      finished = true;
      // Spawning from a task while the runtime is being destroyed is accepted, and the destructor
      // waits for that follow-up too.
      runtime.spawn([&] { follow_up = true; });
    });
    ASSERT_TRUE(started.wait());
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(follow_up);
}

TEST(TaskRuntime, IdleWorkersRetireDownToTheKeptCount) {
  constexpr std::size_t kKept = 2;
  framework::TaskRuntime runtime(kKept, 30ms);
  Gate release;
  std::atomic<int> started{0};
  for (int i = 0; i < 6; ++i)
    runtime.spawn([&] {
      ++started;
      release.wait();
    });
  ASSERT_TRUE(wait_until([&] { return started == 6; }));
  EXPECT_EQ(runtime.worker_count(), 6u);
  release.open();
  // Once released, the four extra workers retire after their idle period.
  EXPECT_TRUE(wait_until([&] { return runtime.worker_count() == kKept; }));
  // The kept ones stay, well past several idle periods, and are reused.
  EXPECT_TRUE(test_support::nothing_for(200ms, [&] { return runtime.worker_count() != kKept; }));
  EXPECT_EQ(runtime.worker_count(), kKept);
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(runtime.worker_count(), kKept);
}

}  // namespace
