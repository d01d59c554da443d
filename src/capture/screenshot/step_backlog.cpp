/*
 * Holds step images until worker threads run each step's work on them, and bounds the memory they
 * take meanwhile. Submitted images join a first-in, first-out queue; each worker takes the front
 * one, turns it back into a plain frame and runs its work outside the lock. A packer thread
 * compresses the newest uncompressed waiting images with zstd while raw bytes exceed their limit,
 * and writes a compressed image to a private file in the spill folder instead when compressed
 * bytes would exceed theirs. The queue, the `held_` counters and every waiting image's flags are
 * guarded by `mutex_`, and `changed_` wakes workers and packer alike; `packing` keeps a worker off
 * pixels the packer is reading.
 */
#include "capture/screenshot/step_backlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>

#include <algorithm>
#include <optional>
#include <string>

#include "framework/log.h"
#include "utils/allocator.h"
#include "utils/own_folder.h"
#include "utils/private_files.h"
#include "utils/process_lifetime.h"

namespace zembro_lib::services::screenshot {
namespace {

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::screenshot");
  return logger;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& pixels) {
  // Sizing by ZSTD_compressBound lets one call always fit; the trim afterwards makes the kept
  // buffer, and so `packed_bytes`, match the real compressed size.
  std::vector<std::uint8_t> out(ZSTD_compressBound(pixels.size()));
  const std::size_t size = ZSTD_compress(out.data(), out.size(), pixels.data(), pixels.size(), 1);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

utils::Result<std::vector<std::uint8_t>> decompress(const std::vector<std::uint8_t>& packed, std::size_t size) {
  std::vector<std::uint8_t> pixels(size);
  const std::size_t got = ZSTD_decompress(pixels.data(), pixels.size(), packed.data(), packed.size());
  // `size` is the pixel length recorded at submit, so a truncated or foreign file is an error
  // rather than a short frame.
  if (ZSTD_isError(got) || got != size) return utils::Error{"the waiting image cannot be unpacked"};
  return pixels;
}

// The waiting images are the user's screen: files of the user's own 0700
// folder, 0600, never reached through a link.
utils::Result<std::vector<std::uint8_t>> read_and_remove(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  // O_NOFOLLOW refuses a link at the path, O_NONBLOCK keeps the open from stalling on a pipe
  // placed there, and the fstat check below accepts only a regular file.
  const utils::own_folder::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A short read empties the buffer, which is then reported as an error.
    if (done < bytes.size()) bytes.clear();
  }
  ::unlink(path.c_str());
  if (bytes.empty()) return utils::Error{"the waiting image's file cannot be read: " + path.string()};
  return bytes;
}

bool is_spill_name(std::string_view name) { return name.starts_with("waiting-") && name.ends_with(".zst"); }

// `first` is true only for spill number 1, so the cleanup of old files runs once per process,
// before any file of this run exists.
void write_spill(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, bool first) {
  const auto folder = path.parent_path();
  const auto made = utils::own_folder::ensure(folder);
  if (made.moved_aside)
    log()->info("The waiting images' folder was not the user's own; it was moved to {}", made.moved_aside->string());
  if (made.error) throw std::runtime_error("cannot make " + folder.string() + ": " + made.error.message());
  // Files of an earlier run that ended before its workers took them.
  if (first) utils::own_folder::remove_known(folder, is_spill_name);
  const utils::own_folder::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                        utils::private_files::kFileMode));
  if (!fd) throw std::runtime_error("cannot write " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + path.string());
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// A step's image in one of three forms: as captured, compressed in memory,
// or compressed in a file.
struct StepBacklog::Waiting {
  Work work;
  Folder spill_folder;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Recorded at submit and never changed; the counters and decompress rely on it after the pixels
  // are gone.
  std::size_t size = 0;  // of the pixels
  std::optional<std::vector<std::uint8_t>> raw;
  std::shared_ptr<const platform::RgbaFrame> shared;  // as captured, held with other steps
  std::vector<std::uint8_t> packed;
  std::filesystem::path spilled;
  bool packing = false;     // the packer holds its pixels
  // Set after a failed compression so the packer stops choosing this image.
  bool keep_raw = false;    // could not be packed
};

StepBacklog::StepBacklog(Limits limits) : limits_(limits) {
  // At least one worker even when `limits_.workers` is 0.
  for (unsigned i = 0; i < std::max(1u, limits_.workers); ++i) workers_.emplace_back([this] { work_loop(); });
  packer_ = std::thread([this] { pack_loop(); });
}

StepBacklog::~StepBacklog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so no waiting thread misses it; workers still empty the queue before
    // returning, so destruction waits for every queued step's work, while the packer returns at
    // once.
    ending_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
  packer_.join();
}

void StepBacklog::submit(platform::RgbaFrame image, Work work, Folder spill_folder) {
  auto step = std::make_shared<Waiting>();
  step->width = image.width;
  step->height = image.height;
  // Counted before the move: an image of 20,000 pixel bytes adds 20,000 to `raw_bytes`.
  step->size = image.pixels.size();
  step->raw = std::move(image.pixels);
  queue(std::move(step), std::move(work), std::move(spill_folder));
}

void StepBacklog::submit(std::shared_ptr<const platform::RgbaFrame> image, Work work, Folder spill_folder) {
  auto step = std::make_shared<Waiting>();
  step->width = image->width;
  step->height = image->height;
  step->size = image->pixels.size();
  // Counted in `raw_bytes` like owned pixels, although other holders may keep the frame alive;
  // packing only drops this reference.
  step->shared = std::move(image);
  queue(std::move(step), std::move(work), std::move(spill_folder));
}

// With size 0 the packer never picks it and take_image hands the work an empty frame.
void StepBacklog::submit(Work work) { queue(std::make_shared<Waiting>(), std::move(work), nullptr); }

void StepBacklog::queue(std::shared_ptr<Waiting> step, Work work, Folder spill_folder) {
  step->work = std::move(work);
  step->spill_folder = std::move(spill_folder);
  {
    std::lock_guard lock(mutex_);
    held_.raw_bytes += step->size;
    waiting_.push_back(std::move(step));
    held_.waiting = waiting_.size();
  }
  // Wakes the packer too, since the added bytes may put `raw_bytes` over its limit.
  changed_.notify_all();
}

void StepBacklog::on_idle(std::function<void()> idle) {
  std::lock_guard lock(mutex_);
  idle_ = std::move(idle);
}

StepBacklog::Held StepBacklog::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

utils::Result<platform::RgbaFrame> StepBacklog::take_image(Waiting& step, std::unique_lock<std::mutex>& lock) {
  // Called holding the lock; waits out a packer that holds these pixels. Counters drop before any
  // unlock, so the packer sees the freed budget, while copying, reading and decompressing run
  // unlocked.
  changed_.wait(lock, [&] { return !step.packing; });
  platform::RgbaFrame frame{step.width, step.height, {}};
  if (step.raw) {
    held_.raw_bytes -= step.size;
    frame.pixels = std::move(*step.raw);
    return frame;
  }
  if (step.shared) {
    held_.raw_bytes -= step.size;
    const auto shared = std::move(step.shared);
    lock.unlock();
    frame.pixels = shared->pixels;
    lock.lock();
    return frame;
  }
  if (step.size == 0) return frame;  // a step without an image of its own
  const bool in_file = !step.spilled.empty();
  std::vector<std::uint8_t> packed = std::move(step.packed);
  if (in_file) {
    --held_.spilled;
  } else {
    // The file form counts only in `spilled`, not in `packed_bytes`.
    held_.packed_bytes -= packed.size();
  }
  lock.unlock();
  if (in_file) {
    auto read = read_and_remove(step.spilled);
    if (!read) {
      lock.lock();
      return utils::Error{read.error()};
    }
    packed = std::move(read).value();
  }
  auto pixels = decompress(packed, step.size);
  lock.lock();
  if (!pixels) return utils::Error{pixels.error()};
  frame.pixels = std::move(pixels).value();
  return frame;
}

void StepBacklog::work_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    // Reached only when ending with the queue empty; steps queued before the end still run.
    if (waiting_.empty()) return;  // ending, nothing left
    auto step = std::move(waiting_.front());
    waiting_.pop_front();
    held_.waiting = waiting_.size();
    ++running_;
    auto image = take_image(*step, lock);
    lock.unlock();
    changed_.notify_all();  // the packer may be under its budget again
    try {
      // The work also receives a failed read or unpack as an error result.
      step->work(std::move(image));
    } catch (const std::exception& e) {
      log()->info("[clicked] A step's image was not written: {}", e.what());
    }
    step.reset();
    lock.lock();
    --running_;
    // Runs only when the queue is empty and no worker is busy, and unlocked so the callback may
    // call back into the backlog.
    if (waiting_.empty() && running_ == 0 && idle_) {
      const auto idle = idle_;
      lock.unlock();
      idle();
      lock.lock();
    }
  }
}

std::shared_ptr<StepBacklog::Waiting> StepBacklog::newest_to_pack() {
  // The packer waits until raw bytes pass their limit, then takes the newest eligible image, the
  // one a worker reaches last.
  if (held_.raw_bytes <= limits_.raw_bytes) return nullptr;
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
    if (((*it)->raw || (*it)->shared) && !(*it)->packing && !(*it)->keep_raw) return *it;
  return nullptr;
}

void StepBacklog::pack(Waiting& step) {
  // Called with the lock not held; `packing` keeps the workers off the pixels.
  std::vector<std::uint8_t> packed;
  try {
    packed = compress(step.raw ? *step.raw : step.shared->pixels);
  } catch (const std::exception& e) {
    log()->info("A waiting step image stays unpacked: {}", e.what());
    std::lock_guard lock(mutex_);
    step.keep_raw = true;
    return;
  }
  bool to_file;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // With a 50 MB limit, 48 MB already packed and 3 MB new, 51 MB exceeds it and the image goes
    // to a file numbered by `spill_number_`.
    to_file = held_.packed_bytes + packed.size() > limits_.packed_bytes;
    if (to_file) number = ++spill_number_;
  }
  std::filesystem::path path;
  if (to_file) {
    try {
      path = step.spill_folder() / ("waiting-" + std::to_string(number) + ".zst");
      write_spill(path, packed, number == 1);
    } catch (const std::exception& e) {
      // Kept in memory then: a full disk must not lose the step.
      log()->info("A waiting step image stays in memory: {}", e.what());
      std::error_code ignored;
      // Removes a partly written file so none is left without a step.
      if (!path.empty()) std::filesystem::remove(path, ignored);
      to_file = false;
    }
  }
  std::lock_guard lock(mutex_);
  // The raw bytes are released only now, once the compressed form is ready.
  held_.raw_bytes -= step.size;
  step.raw.reset();
  step.shared.reset();
  if (to_file) {
    step.spilled = std::move(path);
    ++held_.spilled;
  } else {
    held_.packed_bytes += packed.size();
    step.packed = std::move(packed);
  }
}

void StepBacklog::pack_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::shared_ptr<Waiting> step;
    // When `ending_` is set the short-circuit leaves `step` null, so the packer exits even with
    // images over budget.
    changed_.wait(lock, [&] { return ending_ || (step = newest_to_pack()); });
    if (!step) return;
    // Set before unlocking so take_image waits instead of moving pixels the packer is reading.
    step->packing = true;
    lock.unlock();
    pack(*step);
    lock.lock();
    step->packing = false;
    lock.unlock();
    // Lets a worker blocked in take_image go on, and has the packer test the budget again.
    changed_.notify_all();
    lock.lock();
  }
}

StepBacklog& step_backlog() {
  struct Shared {
    // Half the hardware threads, kept between 1 and 3: 8 threads give 3, 2 give 1, and an unknown
    // count (0) gives 1.
    Shared() : backlog({std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u)}) {
      backlog.on_idle([] { utils::allocator::release_free_memory(); });
    }
    StepBacklog backlog;
  };
  return utils::process_lifetime<Shared>().backlog;
}

}  // namespace zembro_lib::services::screenshot
