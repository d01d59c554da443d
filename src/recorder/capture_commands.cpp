#include "recorder/capture_commands.h"

#include "capture/capture_record.h"
#include "capture/step_folder.h"
#include "capture/video/capture.h"
#include "command_args.h"
#include "framework/log.h"

namespace zembro_lib::recorder::capture_commands {
namespace {

namespace record = zembro_lib::capture::capture_record;

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::recorder::capture_commands");
  return logger;
}

std::filesystem::path step_folder(const framework::App& app) {
  try {
    return zembro_lib::capture::get_folder_path(app);
  } catch (const std::exception& e) {
    log()->info("No step folder: {}", e.what());
    return {};
  }
}

}  // namespace

nlohmann::json capture_state(const framework::App& app) {
  auto& status = capture::capture_state().status;
  capture::CaptureStatus now;
  {
    std::lock_guard lock(status.lock);
    now = status.value;
  }
  nlohmann::json state = {{"recording", now != capture::CaptureStatus::Stopped},
                          {"paused", now == capture::CaptureStatus::Paused},
                          {"capture", record::current().describe(step_folder(app))}};
  const auto& capture = state["capture"];
  log()->info("Capture state asked: recording {}, paused {}, {}", state["recording"].get<bool>(),
              state["paused"].get<bool>(),
              capture.is_null() ? std::string("no capture")
                                : std::to_string(capture["steps"].size()) + " steps" +
                                      (capture["damaged"].get<bool>()   ? " of a capture whose record is damaged"
                                       : capture["cut_off"].get<bool>() ? " of a cut-off capture"
                                                                        : ""));
  return state;
}

bool begin_capture(const nlohmann::json& guide, const std::string& name) {
  if (!record::current().begin(guide, name)) {
    log()->info("A capture was not begun: an unfinished one waits to be finished or discarded");
    return false;
  }
  return true;
}

bool adopt_capture(const nlohmann::json& guide, const std::string& name) {
  if (!record::current().adopt(guide, name)) {
    log()->info("No capture with a damaged record waits; nothing adopted");
    return false;
  }
  return true;
}

bool move_capture(const nlohmann::json& guide, const std::string& name) {
  auto& status = capture::capture_state().status;
  {
    std::lock_guard lock(status.lock);
    if (status.value != capture::CaptureStatus::Stopped) {
      log()->info("A recording capture keeps its guide; nothing moved");
      return false;
    }
  }
  if (!record::current().move_to(guide, name)) {
    log()->info("No capture waits to be finished; nothing moved");
    return false;
  }
  return true;
}

void save_step_upload(std::uint32_t step_num, const nlohmann::json& marks) {
  record::current().note_upload(step_num, marks);
}

void end_capture(const framework::App& app) { record::current().end(step_folder(app)); }

nlohmann::json read_upload_marks(const nlohmann::json& value) {
  if (!value.is_object()) command_args::invalid_type(value, "a map of upload marks");
  nlohmann::json marks = nlohmann::json::object();
  for (const auto& [key, mark] : value.items()) {
    if (key == "screenshotStatus" || key == "videoStatus") {
      const auto status = command_args::read_unit_enum(mark, {"uploaded", "error"});
      marks[key] = std::string(status);
    } else if (key == "stepId") {
      if (!mark.is_string() && !mark.is_number_integer()) command_args::invalid_type(mark, "a step id");
      marks[key] = mark;
    } else if (key == "isVideo") {
      marks[key] = command_args::read_bool(mark);
    } else {
      command_args::unknown_variant(key, {"screenshotStatus", "videoStatus", "stepId", "isVideo"});
    }
  }
  return marks;
}

}  // namespace zembro_lib::recorder::capture_commands
