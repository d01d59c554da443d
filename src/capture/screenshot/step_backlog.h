#pragma once
// Step images waiting to be written, and the fixed pool of long-lived
// workers that write them, in the order of the presses.
//
// Presses can come faster than images are encoded (20 a second against a
// few a second for a large screen). None is dropped: each waits here. So
// that what waits stays bounded in memory, images beyond a budget are
// compressed (zstd at its fastest level: a screen image shrinks 10 to 50
// times in a few milliseconds, far quicker than its lossless WebP), and
// compressed images beyond a second budget go to a file in the cache
// folder until a worker takes them. Workers take the oldest image first;
// the packer packs the newest first, so images about to be written are
// never packed. A fixed pool keeps the allocator's arenas few (one per
// worker, reused) where a thread per press left one per thread behind.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rgba_frame.h"
#include "utils/result.h"

namespace zembro_lib::services::screenshot {

class StepBacklog {
 public:
  struct Limits {
    unsigned workers = 2;
    // Eight full-HD images; the video path's two encoders need the room.
    std::size_t raw_bytes = std::size_t(64) << 20;      // images kept as they are
    std::size_t packed_bytes = std::size_t(128) << 20;  // compressed images kept in memory
  };
  // Runs on a worker with the step's image, or why it could not be had back.
  using Work = std::function<void(utils::Result<platform::RgbaFrame>)>;

  using Folder = std::function<std::filesystem::path()>;

  explicit StepBacklog(Limits limits);
  // Runs what waits, then ends the workers.
  ~StepBacklog();
  StepBacklog(const StepBacklog&) = delete;
  StepBacklog& operator=(const StepBacklog&) = delete;

  // Queues a step; never waits for a worker and never drops one.
  // `spill_folder` names the folder for its image should it go beyond both
  // budgets; asked only then, on the packer.
  void submit(platform::RgbaFrame image, Work work, Folder spill_folder);
  // The same for an image other steps may share: the worker takes a copy.
  void submit(std::shared_ptr<const platform::RgbaFrame> image, Work work, Folder spill_folder);
  // A step that needs no image of its own (its file is made from an earlier
  // step's): it runs in its turn, handed an empty image.
  void submit(Work work);

  // Called on a worker each time the last waiting step has run.
  void on_idle(std::function<void()> idle);

  struct Held {
    std::size_t waiting = 0;       // steps not yet taken by a worker
    std::size_t raw_bytes = 0;     // of images kept as they are (waiting or being packed)
    std::size_t packed_bytes = 0;  // of compressed images in memory
    std::size_t spilled = 0;       // images in files
  };
  Held held() const;

 private:
  struct Waiting;
  void work_loop();
  void pack_loop();
  std::shared_ptr<Waiting> newest_to_pack();
  void pack(Waiting& step);
  utils::Result<platform::RgbaFrame> take_image(Waiting& step, std::unique_lock<std::mutex>& lock);
  void queue(std::shared_ptr<Waiting> step, Work work, Folder spill_folder);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Waiting>> waiting_;
  Held held_;
  std::size_t running_ = 0;
  std::uint64_t spill_number_ = 0;
  bool ending_ = false;
  std::function<void()> idle_;
  std::vector<std::thread> workers_;
  std::thread packer_;
};

// The backlog of every recording: built on first use with a worker per two
// cores (one to three) and never destroyed. Once it runs dry it hands freed
// memory back to the system.
StepBacklog& step_backlog();

}  // namespace zembro_lib::services::screenshot
