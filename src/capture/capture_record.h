#pragma once
// The record of the capture under way: its guide, target and start, the
// steps the core reported and what the pages uploaded of them. It lets a
// page that lost its web process learn where the capture stands, and it is
// kept on disk ("capture.json" beside the step folder) so that a capture
// cut off by a crash or a kill is still the user's to finish or discard at
// the next start. Its step files are not removed before the user chose.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace zembro_lib::capture::capture_record {

// The file of the record in the application's cache folder.
std::filesystem::path record_file(const std::filesystem::path& cache_folder);

class CaptureRecord {
 public:
  // How long step events gather before the record is written with them.
  static constexpr std::chrono::milliseconds kBatchTime{500};

  CaptureRecord() = default;
  // Writes what is still waiting for its batch.
  ~CaptureRecord();
  CaptureRecord(const CaptureRecord&) = delete;
  CaptureRecord& operator=(const CaptureRecord&) = delete;

  // Reads a record left by an earlier run from `cache_folder`: that capture
  // was cut off and waits for the user's choice. A record that cannot be
  // read while step files of its capture are on disk makes a damaged
  // capture: no guide, the steps found on disk, kept (file and steps) until
  // the user chose; without step files it is moved aside (".damaged").
  void load(const std::filesystem::path& cache_folder);

  // A new capture for `guide` (as the pages hold it) named `name`. False
  // while another capture is held: one cut off in an earlier run, or one of
  // this run whose guide was not finished, waits for the user's choice.
  bool begin(nlohmann::json guide, std::string name);
  // The damaged capture that waits becomes the capture of `guide`, to be
  // finished from its step files; its unreadable record is moved aside.
  // False when no damaged capture waits.
  bool adopt(nlohmann::json guide, std::string name);
  // The capture that waits to be finished goes to `guide`, another than the
  // one it was begun for (that one is gone, or belongs to an account no
  // longer signed in): what the pages marked of its steps was of the old
  // guide and is dropped, so every step is sent again. False without such a
  // capture, and for a damaged one (`adopt` is its way).
  bool move_to(nlohmann::json guide, std::string name);
  // The begun capture now records `target_type`/`target_id`; written to disk.
  void started(std::uint32_t target_type, std::uint32_t target_id);
  // One event to the pages: step records join the capture's steps, and
  // reach the file within `kBatchTime` (written on a thread of the record's
  // own, so the emitting path never waits for the disk).
  void observe(const std::string& event, const nlohmann::json& payload);
  // What the pages did with a step: `marks` holds their statuses
  // ("uploaded" or "error") and the service's step id; written to disk.
  void note_upload(std::uint32_t step_num, const nlohmann::json& marks);
  // Writes the record as it stands (a stop, so every step's position is kept).
  void save();
  // The user finished or discarded the capture: the record and the capture's
  // step files in `step_folder` are removed.
  void end(const std::filesystem::path& step_folder);

  // A capture of an earlier run waits for the user's choice.
  bool cut_off_pending() const;
  // Waits until `settled` holds for every step of the capture under way (the
  // record as it changes with step events and upload marks), or until
  // `deadline`; false when the deadline came first.
  using StepTest = std::function<bool(const nlohmann::json& step)>;
  bool wait_for_steps(const StepTest& settled, std::chrono::steady_clock::time_point deadline) const;
  // Null without a capture; else {guide, name, target, started, cut_off,
  // damaged, lost_videos, steps}. For a cut-off capture the steps are the
  // whole step files in `step_folder` (with what the record knows of each);
  // `lost_videos` lists the steps whose video was cut off unfinished (each
  // such step listed also carries `video_lost: true`). A damaged capture has
  // a null guide and only what the disk tells of its steps.
  nlohmann::json describe(const std::filesystem::path& step_folder) const;

 private:
  nlohmann::json to_json_locked() const;
  void persist();
  void write_batches();

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
  bool active_ = false;
  bool cut_off_ = false;
  bool damaged_ = false;  // cut off, and its record could not be read
  nlohmann::json guide_;
  std::string name_;
  nlohmann::json target_;  // null until started
  std::string started_;
  std::map<std::uint32_t, nlohmann::json> steps_;
  std::uint64_t changes_ = 0;  // under mutex_: the snapshot a write carries

  // The batch writer, under mutex_: started by the first step event.
  std::condition_variable batch_changed_;
  mutable std::condition_variable steps_changed_;  // every change of a step
  bool batch_waiting_ = false;
  bool closing_ = false;
  std::thread batch_writer_;

  std::mutex file_mutex_;  // one writer of the file at a time
  std::uint64_t written_ = 0;  // under file_mutex_: the newest snapshot on disk
};

// The process-wide record.
CaptureRecord& current();

}  // namespace zembro_lib::capture::capture_record
