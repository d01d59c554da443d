#include "capture/capture_record.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/step_dto.h"
#include "capture/step_folder.h"
#include "capture/video/mp4_mend.h"
#include "capture/video/mp4_writer.h"
#include "framework/log.h"
#include "utils/atomic_file.h"
#include "utils/own_folder.h"
#include "utils/private_files.h"
#include "utils/process_lifetime.h"

namespace zembro_lib::capture::capture_record {
namespace {

namespace fs = std::filesystem;

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::capture::capture_record");
  return logger;
}

constexpr int kFormat = 1;

std::string utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The step number of a whole step file ("12.webp"); none for anything else
// (a temporary file of a write that did not end, a foreign file).
std::optional<std::uint32_t> step_of(const fs::path& file, std::string_view extension) {
  if (file.extension() != extension) return std::nullopt;
  const std::string stem = file.stem().string();
  if (stem.empty() || stem.size() > 10 || stem.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto n = std::stoull(stem);
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The step of a video cut off before it was finished: its writer's
// temporary file (".12.mp4.part") is left without the whole "12.mp4".
std::optional<std::uint32_t> cut_off_video_of(const fs::path& file) {
  const std::string name = file.filename().string();
  constexpr std::string_view suffix = ".mp4.part";
  if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) return std::nullopt;
  return step_of(name.substr(1, name.size() - 1 - std::string_view(".part").size()), ".mp4");
}

struct StepFiles {
  std::set<std::uint32_t> images;      // whole step images
  std::set<std::uint32_t> videos;      // whole step videos
  std::set<std::uint32_t> lost_videos; // cut off unfinished, no whole video beside
};

StepFiles step_files(const fs::path& step_folder) {
  StepFiles found;
  std::set<std::uint32_t> partial;
  // Listed through the folder itself: a link in its place is not followed.
  for (const auto& name : utils::own_folder::plain_files(step_folder)) {
    if (const auto n = step_of(name, ".webp")) found.images.insert(*n);
    else if (const auto v = step_of(name, ".mp4")) found.videos.insert(*v);
    else if (const auto p = cut_off_video_of(name)) partial.insert(*p);
  }
  for (const std::uint32_t n : partial)
    if (!found.videos.count(n)) found.lost_videos.insert(n);
  return found;
}

// Step videos a kill or a power loss cut off are kept as far as they were
// written, as the step files of the capture; one that cannot be mended
// stays as it was left and is told as lost. A video whose step has no image
// (the step under way when it was cut off) gets an empty image, as a video
// slide's step has, so it goes to the guide at its place.
void mend_cut_off_videos(const fs::path& step_folder, const StepFiles& files) {
  for (const std::uint32_t n : files.lost_videos) {
    const fs::path part = step_folder / ("." + std::to_string(n) + ".mp4.part");
    const fs::path journal = recorder::encoder::journal_path(part);
    const fs::path whole = step_folder / (std::to_string(n) + ".mp4");
    std::error_code ec;
    // Without its journal the file itself was finished, and only its renaming cut off.
    const auto mended = recorder::encoder::mend(fs::exists(journal, ec) ? journal : part, whole);
    if (!mended) {
      log()->error("The video of step {} was cut off and cannot be mended: {}", n, mended.error());
      continue;
    }
    fs::remove(part, ec);
    fs::remove(journal, ec);
    if (mended.value() < 1.0) {
      fs::remove(whole, ec);
      log()->info("The video of step {} was cut off after {:.2f}s; shorter than a second, it is not kept", n,
                  mended.value());
      continue;
    }
    if (!files.images.count(n)) utils::private_files::create_empty(step_folder / (std::to_string(n) + ".webp"));
    log()->info("The video of step {} was cut off; its {:.2f}s were mended", n, mended.value());
  }
}

// A record that could not be read is kept beside, as "capture.json.damaged".
fs::path move_damaged_aside(const fs::path& file) {
  fs::path aside = file;
  aside += ".damaged";
  std::error_code ec;
  fs::rename(file, aside, ec);
  return aside;
}

// Every key of `update` replaces the same key of `into`.
void merge_into(nlohmann::json& into, const nlohmann::json& update) {
  for (const auto& [key, value] : update.items()) into[key] = value;
}

}  // namespace

fs::path record_file(const fs::path& cache_folder) { return cache_folder / "capture.json"; }

void CaptureRecord::load(const fs::path& cache_folder) {
  std::lock_guard lock(mutex_);
  file_ = record_file(cache_folder);
  std::error_code ec;
  if (!fs::exists(*file_, ec)) return;
  try {
    std::ifstream in(*file_, std::ios::binary);
    const auto record = nlohmann::json::parse(in);
    if (record.value("format", 0) != kFormat || !record.contains("guide") || !record["guide"].is_object())
      throw std::runtime_error("not a capture record");
    guide_ = record["guide"];
    name_ = record.value("name", std::string());
    target_ = record.value("target", nlohmann::json());
    started_ = record.value("started", std::string());
    steps_.clear();
    for (const auto& step : record.value("steps", nlohmann::json::array()))
      if (step.is_object() && step.contains("step_num") && step["step_num"].is_number_unsigned())
        steps_[step["step_num"].get<std::uint32_t>()] = step;
    active_ = true;
    cut_off_ = true;
    log()->info("A capture begun {} did not end; it waits for the user to finish or discard it",
                started_.empty() ? std::string("at an unknown time") : started_);
    const fs::path step_folder = cache_folder / kStepFolderName;
    mend_cut_off_videos(step_folder, step_files(step_folder));
  } catch (const std::exception& e) {
    const fs::path step_folder = cache_folder / kStepFolderName;
    const StepFiles files = step_files(step_folder);
    const std::size_t images = files.images.size();
    if (images > 0) {
      mend_cut_off_videos(step_folder, files);
      // Its steps are still the user's: offered without a guide, nothing removed before the choice.
      guide_ = nullptr;
      name_.clear();
      target_ = nullptr;
      started_.clear();
      steps_.clear();
      active_ = true;
      cut_off_ = true;
      damaged_ = true;
      log()->error("The record of an unfinished capture could not be read ({}); its {} steps on disk wait for the "
                   "user to finish or discard them",
                   e.what(), images);
      return;
    }
    const fs::path aside = move_damaged_aside(*file_);
    log()->error("The record of an unfinished capture could not be read ({}); it was moved to {}", e.what(),
                 aside.string());
  }
}

bool CaptureRecord::begin(nlohmann::json guide, std::string name) {
  {
    std::lock_guard lock(mutex_);
    if (active_) return false;
    active_ = true;
    guide_ = std::move(guide);
    name_ = std::move(name);
    target_ = nullptr;
    started_.clear();
    steps_.clear();
    ++changes_;
  }
  persist();
  return true;
}

bool CaptureRecord::adopt(nlohmann::json guide, std::string name) {
  {
    std::lock_guard lock(mutex_);
    if (!damaged_) return false;
    guide_ = std::move(guide);
    name_ = std::move(name);
    damaged_ = false;
    ++changes_;
    if (file_) {
      // Its bytes are kept aside; the record of the adopted capture takes its place.
      move_damaged_aside(*file_);
    }
  }
  log()->info("The capture whose record could not be read is finished as a guide of its own");
  persist();
  return true;
}

bool CaptureRecord::move_to(nlohmann::json guide, std::string name) {
  {
    std::lock_guard lock(mutex_);
    if (!active_ || damaged_) return false;
    guide_ = std::move(guide);
    name_ = std::move(name);
    for (auto& [step_num, step] : steps_) {
      if (step.is_object()) step.erase("pages");
    }
    ++changes_;
    steps_changed_.notify_all();
  }
  log()->info("The capture waiting to be finished goes to a guide of its own");
  persist();
  return true;
}

void CaptureRecord::started(std::uint32_t target_type, std::uint32_t target_id) {
  {
    std::lock_guard lock(mutex_);
    if (!active_ || cut_off_) return;
    target_ = {{"capture_target_type", target_type}, {"target_id", target_id}};
    started_ = utc_now();
    ++changes_;
  }
  persist();
}

void CaptureRecord::observe(const std::string& event, const nlohmann::json& payload) {
  if (event != services::step_dto::step_added_event && event != services::step_dto::step_updated_event) return;
  if (!payload.is_string()) return;
  const auto step = nlohmann::json::parse(payload.get<std::string>(), nullptr, false);
  if (!step.is_object() || !step.contains("step_num") || !step["step_num"].is_number_unsigned()) return;
  std::lock_guard lock(mutex_);
  if (!active_ || cut_off_) return;
  auto& entry = steps_[step["step_num"].get<std::uint32_t>()];
  if (entry.is_null()) entry = nlohmann::json::object();
  // The pages' own marks are theirs: a record from the core never drops them.
  nlohmann::json core = step;
  core.erase("pages");
  merge_into(entry, core);
  ++changes_;
  // A step's click position is kept within a batch's time, should the program not get to stop.
  steps_changed_.notify_all();
  batch_waiting_ = true;
  if (!batch_writer_.joinable()) batch_writer_ = std::thread([this] { write_batches(); });
  batch_changed_.notify_one();
}

CaptureRecord::~CaptureRecord() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  batch_changed_.notify_one();
  if (batch_writer_.joinable()) batch_writer_.join();
}

void CaptureRecord::write_batches() {
  std::unique_lock lock(mutex_);
  for (;;) {
    batch_changed_.wait(lock, [&] { return batch_waiting_ || closing_; });
    // What comes meanwhile joins this write.
    batch_changed_.wait_for(lock, kBatchTime, [&] { return closing_; });
    const bool waiting = std::exchange(batch_waiting_, false);
    const bool closing = closing_;
    lock.unlock();
    if (waiting) persist();
    if (closing) return;
    lock.lock();
  }
}

void CaptureRecord::note_upload(std::uint32_t step_num, const nlohmann::json& marks) {
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    auto& entry = steps_[step_num];
    if (entry.is_null()) entry = {{"step_num", step_num}};
    auto& pages = entry["pages"];
    if (!pages.is_object()) pages = nlohmann::json::object();
    merge_into(pages, marks);
    ++changes_;
    steps_changed_.notify_all();
  }
  persist();
}

void CaptureRecord::save() { persist(); }

void CaptureRecord::end(const fs::path& step_folder) {
  std::optional<fs::path> file;
  std::uint64_t ended_at = 0;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    active_ = false;
    cut_off_ = false;
    damaged_ = false;
    guide_ = nullptr;
    target_ = nullptr;
    started_.clear();
    steps_.clear();
    ended_at = ++changes_;
    file = file_;
  }
  std::lock_guard write_lock(file_mutex_);
  written_ = ended_at;  // a snapshot taken before the end is not written after it
  std::error_code failed;
  // Only the step files, through the folder itself: a link there is not followed.
  if (!step_folder.empty()) failed = empty_step_folder(step_folder).error;
  std::error_code record_failed;
  if (file) fs::remove(*file, record_failed);
  if (!failed) failed = record_failed;
  if (failed) log()->info("The files of the ended capture were not all removed: {}", failed.message());
  log()->info("The capture ended; its record and step files were removed");
}

bool CaptureRecord::cut_off_pending() const {
  std::lock_guard lock(mutex_);
  return cut_off_;
}

bool CaptureRecord::wait_for_steps(const StepTest& settled, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return steps_changed_.wait_until(lock, deadline, [&] {
    if (!active_) return true;
    for (const auto& [n, step] : steps_)
      if (!settled(step)) return false;
    return true;
  });
}

nlohmann::json CaptureRecord::to_json_locked() const {
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& [n, step] : steps_) steps.push_back(step);
  return {{"format", kFormat}, {"guide", guide_},    {"name", name_},
          {"target", target_}, {"started", started_}, {"steps", std::move(steps)}};
}

nlohmann::json CaptureRecord::describe(const fs::path& step_folder) const {
  std::lock_guard lock(mutex_);
  if (!active_) return nullptr;
  nlohmann::json capture = to_json_locked();
  capture.erase("format");
  capture["cut_off"] = cut_off_;
  capture["damaged"] = damaged_;
  capture["lost_videos"] = nlohmann::json::array();
  if (!cut_off_) return capture;

  // What is on disk is what can still go to the guide.
  const StepFiles files = step_files(step_folder);
  nlohmann::json steps = nlohmann::json::array();
  for (const std::uint32_t n : files.images) {
    nlohmann::json step = steps_.count(n) ? steps_.at(n) : nlohmann::json::object();
    step["step_num"] = n;
    step["screenshot_status"] = "converted";
    if (files.videos.count(n))
      step["video_status"] = "converted";
    else
      step.erase("video_status");
    if (files.lost_videos.count(n)) step["video_lost"] = true;
    steps.push_back(std::move(step));
  }
  capture["steps"] = std::move(steps);
  capture["lost_videos"] = files.lost_videos;
  return capture;
}

void CaptureRecord::persist() {
  // The snapshot is taken by whoever holds the file: callers that waited
  // behind a write find their change written with it and copy nothing, so
  // a burst of marks costs a write or two, not a copy of the record each.
  std::lock_guard write_lock(file_mutex_);
  nlohmann::json snapshot_json;
  std::uint64_t snapshot = 0;
  std::optional<fs::path> file;
  {
    std::lock_guard lock(mutex_);
    // A damaged record stays as it was found until the user chose.
    if (!active_ || !file_ || damaged_) return;
    if (changes_ <= written_) return;  // every change so far is on disk already
    snapshot_json = to_json_locked();
    snapshot = changes_;
    file = file_;
  }
  const std::string text = snapshot_json.dump();  // the steps' lock is free meanwhile
  try {
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    utils::atomic_file::write(*file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    written_ = snapshot;
  } catch (const std::exception& e) {
    log()->info("The record of the capture was not saved: {}", e.what());
  }
}

CaptureRecord& current() { return utils::process_lifetime<CaptureRecord>(); }

}  // namespace zembro_lib::capture::capture_record
