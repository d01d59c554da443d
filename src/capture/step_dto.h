#pragma once
// The record of one step as the pages get it in `step_added` and
// `step_updated`: compact JSON text, keys in byte order, inside a JSON string.
// Both capture paths send it; the forms below are the only ones sent.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace zembro_lib::services::step_dto {

struct StepDto {
  std::uint32_t step_num = 0;
  std::optional<std::uint32_t> width;  // of the target, points
  std::optional<std::uint32_t> height;
  // Press position in percent of the target; written as a float (null when
  // not finite), or as the integer 0 of a placeholder step.
  using Percent = std::variant<double, std::uint32_t>;
  std::optional<Percent> x;
  std::optional<Percent> y;
  std::optional<std::string> screenshot_status;  // "converting", "converted", "error"
  std::optional<std::string> video_status;       // "converted", "error"
  std::optional<bool> skip_step;                 // placeholder updates only

  nlohmann::json to_json() const;
  std::string to_text() const;  // json_to_string of to_json()
};

// step_added of a screenshot step made at a press.
StepDto screenshot_added(std::uint32_t n, std::uint32_t width, std::uint32_t height, double x, double y);
// step_added of the last step at stop: no position.
StepDto last_step_added(std::uint32_t n, std::uint32_t width, std::uint32_t height);
// step_updated once a step's image file is written.
StepDto screenshot_converted(std::uint32_t n);
// The two records of a placeholder step around a video slide.
StepDto placeholder_added(std::uint32_t n);
StepDto placeholder_converted(std::uint32_t n, bool skip_step);
// step_updated of a step's video.
StepDto video_converted(std::uint32_t n);
// step_updated of a step whose image, or whose video, could not be made: the
// pages stop waiting for it and count it as missing.
StepDto screenshot_failed(std::uint32_t n);
StepDto video_failed(std::uint32_t n);

inline constexpr const char* step_added_event = "step_added";
inline constexpr const char* step_updated_event = "step_updated";
inline constexpr const char* recording_event = "recording";

// Sends the record to every window as a JSON string holding its text. A
// failing emitter throws; callers decide whether that ends their work.
void emit_step(const char* event, const StepDto& step);

}  // namespace zembro_lib::services::step_dto
