#include "capture/capture_record.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "capture/step_dto.h"
#include "framework/log.h"
#include "utils/atomic_file.h"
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
  } catch (const std::exception& e) {
    fs::path aside = *file_;
    aside += ".damaged";
    fs::rename(*file_, aside, ec);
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
    guide_ = nullptr;
    target_ = nullptr;
    started_.clear();
    steps_.clear();
    ended_at = ++changes_;
    file = file_;
  }
  std::lock_guard write_lock(file_mutex_);
  written_ = ended_at;  // a snapshot taken before the end is not written after it
  std::vector<fs::path> entries;
  std::error_code ec;
  if (!step_folder.empty()) {
    for (auto it = fs::directory_iterator(step_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      entries.push_back(it->path());
  }
  std::error_code failed;
  for (const auto& entry : entries) fs::remove_all(entry, failed);
  if (file) fs::remove(*file, failed);
  if (failed) log()->info("The files of the ended capture were not all removed: {}", failed.message());
  log()->info("The capture ended; its record and step files were removed");
}

bool CaptureRecord::cut_off_pending() const {
  std::lock_guard lock(mutex_);
  return cut_off_;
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
  if (!cut_off_) return capture;

  // What is on disk is what can still go to the guide.
  std::set<std::uint32_t> on_disk;
  std::error_code ec;
  for (auto it = fs::directory_iterator(step_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    if (const auto n = step_of(it->path(), ".webp")) on_disk.insert(*n);
  }
  nlohmann::json steps = nlohmann::json::array();
  for (const std::uint32_t n : on_disk) {
    nlohmann::json step = steps_.count(n) ? steps_.at(n) : nlohmann::json::object();
    step["step_num"] = n;
    step["screenshot_status"] = "converted";
    if (fs::is_regular_file(step_folder / (std::to_string(n) + ".mp4"), ec))
      step["video_status"] = "converted";
    else
      step.erase("video_status");
    steps.push_back(std::move(step));
  }
  capture["steps"] = std::move(steps);
  return capture;
}

void CaptureRecord::persist() {
  std::string text;
  std::uint64_t snapshot = 0;
  std::optional<fs::path> file;
  {
    std::lock_guard lock(mutex_);
    if (!active_ || !file_) return;
    text = to_json_locked().dump();
    snapshot = changes_;
    file = file_;
  }
  std::lock_guard write_lock(file_mutex_);
  if (snapshot <= written_) return;  // a newer snapshot is on disk already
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
