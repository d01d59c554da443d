/*
 * Builds each step record as a StepDto that holds only the fields its form needs, then sends it.
 * to_json writes the fields that are present, to_text serialises that, and emit_step wraps the
 * text in a JSON string for events::emit. The factories build on one another: screenshot_added
 * adds a position to last_step_added, placeholder_added gives it integer zeros, and each status
 * update sets one status through a member pointer.
 */
#include "capture/step_dto.h"

#include "capture/events.h"
#include "utils/json.h"

namespace zembro_lib::services::step_dto {
namespace {

nlohmann::json percent_json(const StepDto::Percent& p) {
  // std::visit keeps the alternative's type, so a double is written as a float (a non-finite one
  // dumps as null) and the placeholder's uint32_t 0 as an integer.
  return std::visit([](auto v) { return nlohmann::json(v); }, p);
}

}  // namespace

nlohmann::json StepDto::to_json() const {
  nlohmann::json o = nlohmann::json::object();
  // Absent optionals are left out rather than written as null; nlohmann's default object keeps its
  // keys sorted, so these lines do not set the output order.
  o["step_num"] = step_num;
  if (width) o["width"] = *width;
  if (height) o["height"] = *height;
  if (x) o["x"] = percent_json(*x);
  if (y) o["y"] = percent_json(*y);
  if (screenshot_status) o["screenshot_status"] = *screenshot_status;
  if (video_status) o["video_status"] = *video_status;
  if (skip_step) o["skip_step"] = *skip_step;
  return o;
}

std::string StepDto::to_text() const { return utils::json::json_to_string(to_json()); }

StepDto screenshot_added(std::uint32_t n, std::uint32_t width, std::uint32_t height, double x, double y) {
  StepDto s = last_step_added(n, width, height);
  s.x = x;
  s.y = y;
  return s;
}

StepDto last_step_added(std::uint32_t n, std::uint32_t width, std::uint32_t height) {
  StepDto s;
  s.step_num = n;
  s.width = width;
  s.height = height;
  s.screenshot_status = "converting";
  return s;
}

namespace {

// An update that carries only the step's number and one media status.
StepDto status_update(std::uint32_t n, std::optional<std::string> StepDto::*media, const char* status) {
  StepDto s;
  s.step_num = n;
  s.*media = status;
  return s;
}

}  // namespace

StepDto screenshot_converted(std::uint32_t n) { return status_update(n, &StepDto::screenshot_status, "converted"); }

StepDto placeholder_added(std::uint32_t n) {
  StepDto s = last_step_added(n, 0, 0);
  s.x = std::uint32_t{0};
  s.y = std::uint32_t{0};
  return s;
}

StepDto placeholder_converted(std::uint32_t n, bool skip_step) {
  StepDto s = screenshot_converted(n);
  s.skip_step = skip_step;
  return s;
}

StepDto video_converted(std::uint32_t n) { return status_update(n, &StepDto::video_status, "converted"); }

StepDto screenshot_failed(std::uint32_t n) { return status_update(n, &StepDto::screenshot_status, "error"); }

StepDto video_failed(std::uint32_t n) { return status_update(n, &StepDto::video_status, "error"); }

void emit_step(const char* event, const StepDto& step) { events::emit(event, nlohmann::json(step.to_text())); }

}  // namespace zembro_lib::services::step_dto
