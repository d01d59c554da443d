#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/thread_channel.h"

namespace {

using zembro_lib::utils::channel;

struct Item {
  int producer = -1;
  int seq = -1;
};

constexpr int kProducers = 4;
constexpr int kPerProducer = 20000;

TEST(Channel, EveryValueReachesExactlyOneOfSeveralReceivers) {
  auto [tx, rx] = channel<Item>();
  constexpr int kReceivers = 3;
  constexpr int kTotal = kProducers * kPerProducer;

  std::vector<std::vector<Item>> got(kReceivers);
  std::atomic<int> taken{0};
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&, r, rx = rx] {
      // Each receiver stops at the end marker; one marker is sent per receiver.
      for (;;) {
        Item item = rx.recv();
        if (item.producer < 0) return;
        got[r].push_back(item);
        ++taken;
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < kPerProducer; ++i) tx.send({p, i});
    });
  for (auto& t : producers) t.join();
  for (int r = 0; r < kReceivers; ++r) tx.send({});
  for (auto& t : receivers) t.join();

  EXPECT_EQ(taken.load(), kTotal);
  std::vector<int> seen(kTotal, 0);
  for (const auto& list : got) {
    std::vector<int> last(kProducers, -1);
    for (const auto& item : list) {
      ++seen[item.producer * kPerProducer + item.seq];
      // Each receiver sees any one sender's values in sending order.
      EXPECT_GT(item.seq, last[item.producer]);
      last[item.producer] = item.seq;
    }
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, ValuesSentBeforeAnyReceiverWaitsAreKeptInOrder) {
  auto [tx, rx] = channel<int>();
  EXPECT_FALSE(rx.try_recv().has_value());
  for (int i = 0; i < 1000; ++i) tx.send(i);
  auto copy = rx;  // a copied end shares the queue
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(copy.recv(), i);
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, BlockedReceiverWakesOnSend) {
  auto [tx, rx] = channel<int>();
  std::thread receiver([rx = rx] { EXPECT_EQ(rx.recv(), 42); });
  // The receiver is given time to block in recv first; there is no sign that it has.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tx.send(42);
  receiver.join();
}

}  // namespace
