#pragma once
// The memory of this process while something runs: resident size sampled
// on a thread of its own (the peak between two reads of it), and the
// proportional set size (PSS) read on demand. For the tests and benchmarks
// that bound how much a recording keeps.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

// Resident set size of this process in bytes, from /proc/self/statm.
inline long long rss_bytes() {
  std::ifstream in("/proc/self/statm");
  long long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Proportional set size of this process in bytes (0 where the kernel has no
// smaps_rollup).
inline long long pss_bytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string key; in >> key;) {
    if (key == "Pss:") {
      long long kib = 0;
      in >> kib;
      return kib * 1024;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

class MemorySampler {
 public:
  explicit MemorySampler(std::chrono::milliseconds every = std::chrono::milliseconds(5)) : every_(every) {
    peak_ = rss_bytes();
    thread_ = std::thread([this] {
      while (!stop_) {
        const long long now = rss_bytes();
        long long seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(every_);
      }
    });
  }
  ~MemorySampler() {
    stop_ = true;
    thread_.join();
  }
  MemorySampler(const MemorySampler&) = delete;
  MemorySampler& operator=(const MemorySampler&) = delete;

  // The highest resident size seen since the last reset.
  long long peak() const { return std::max(peak_.load(), rss_bytes()); }
  void reset_peak() { peak_ = rss_bytes(); }

 private:
  std::chrono::milliseconds every_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> peak_{0};
  std::thread thread_;
};

inline double megabytes(long long bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace test_support
