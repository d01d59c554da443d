// The step files and their records: the image of a press, and the empty
// image of a placeholder step.

#include <chrono>
#include <string>

#include "framework/log.h"
#include "capture/list_targets.h"
#include "capture/screenshot/screenshot.h"
#include "capture/screenshot/maker.h"
#include "capture/screenshot/step_backlog.h"
#include "capture/step_folder.h"
#include "capture/step_dto.h"
#include "capture/webp_effort.h"
#include "utils/atomic_file.h"
#include "utils/duration.h"

namespace zembro_lib::services::screenshot {
namespace {

namespace dto = step_dto;

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::screenshot");
  return logger;
}

// A failed emit is not repeated; the caller goes on with its next step.
void send_step(const char* event, const dto::StepDto& step) {
  try {
    dto::emit_step(event, step);
  } catch (const std::exception& e) {
    log()->info("Failed to emit {}: {}", event, e.what());
  }
}

std::filesystem::path step_file(const framework::App& app, std::uint32_t n) {
  return zembro_lib::capture::get_folder_path(app) / (std::to_string(n) + ".webp");
}

// Replaces any file of that name, whole: a crash mid-write leaves no short step file.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  utils::atomic_file::write(path, bytes);
}

}  // namespace

namespace {

// On a worker of the step backlog: the image of step n, encoded and written,
// and the record that says so.
void write_step_image(const framework::App& app, std::uint32_t n, std::chrono::steady_clock::time_point began,
                      utils::Result<platform::RgbaFrame> image) {
  try {
    if (!image) throw std::runtime_error(image.error());
    const auto path = step_file(app, n);
    auto webp = [&] {
      const platform::RgbaFrame pixels = std::move(image).value();  // let go of before the file is written
      return list_targets::encode_webp_lossless(pixels, webp_effort::effort_for(webp_effort::ImageUse::StepImage));
    }();
    if (!webp) throw std::runtime_error(webp.error());
    write_file(path, webp.value());
  } catch (const std::exception& e) {
    // Told as failed, so the pages stop waiting for it and count it as missing.
    log()->info("[clicked] Screenshot {} not saved: {}", n, e.what());
    send_step(dto::step_updated_event, dto::screenshot_failed(n));
    return;
  }
  const auto since = utils::format_duration(std::chrono::steady_clock::now() - began);
  log()->info("[clicked] Screenshot {} converted in {}", n, since);
  send_step(dto::step_updated_event, dto::screenshot_converted(n));
  log()->info("[clicked] Screenshot {} sent to fe in {}",
              n, utils::format_duration(std::chrono::steady_clock::now() - began));
}

}  // namespace

void announce_step(const StepInput& input) {
  const std::uint32_t n = input.number;
  const auto& s = input.step;
  send_step(dto::step_added_event, input.with_position
                                       ? dto::screenshot_added(n, s.width, s.height, s.x_percent, s.y_percent)
                                       : dto::last_step_added(n, s.width, s.height));
}

void save_step_screenshot(StepInput input) {
  const auto began = std::chrono::steady_clock::now();
  const std::uint32_t n = input.number;
  const framework::App app = input.app_handle;
  try {
    step_backlog().submit(
        std::move(input.step.image),
        [app, n, began](utils::Result<platform::RgbaFrame> image) { write_step_image(app, n, began, std::move(image)); },
        [app] { return zembro_lib::capture::get_folder_path(app).parent_path() / "step-backlog"; });
  } catch (const std::exception& e) {
    log()->info("[clicked] Screenshot {} not saved: {}", n, e.what());
    send_step(dto::step_updated_event, dto::screenshot_failed(n));
  }
}

void emit_step_updated(const framework::App& app, zembro_lib::capture::StepCounter& step_counter, bool skip_step) {
  // Called under the maker lock, which every other taker of a number holds
  // too: the placeholder's number is the counter's value at the switch.
  const std::uint32_t n = step_counter.next();
  try {
    write_file(step_file(app, n), {});
  } catch (const std::exception& e) {
    log()->info("Placeholder step {} not made: {}", n, e.what());
    step_counter.switch_slide(skip_step, false);
    return;
  }
  send_step(dto::step_added_event, dto::placeholder_added(n));
  send_step(dto::step_updated_event, dto::placeholder_converted(n, skip_step));
  step_counter.switch_slide(skip_step, true);
}

}  // namespace zembro_lib::services::screenshot
