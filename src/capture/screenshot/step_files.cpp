// The step files and their records: the image of a press, and the empty
// image of a placeholder step.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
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
#include "utils/process_lifetime.h"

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

using Webp = std::shared_ptr<const std::vector<std::uint8_t>>;  // null: it could not be made

// Presses closer together than the frame loop's interval make their steps
// from one frame: the first of them encodes it (a lossless WebP of a whole
// screen costs tens of milliseconds), the steps after it write the same
// bytes. Steps are handed over here in the order of their numbers, under the
// maker lock, so the step before is the one to share with.
struct LastFrame {
  std::mutex mutex;
  std::weak_ptr<const platform::RgbaFrame> frame;  // keeps the frame's identity, not the frame
  webp_effort::LosslessEffort effort;
  std::shared_future<Webp> webp;
};

LastFrame& last_frame() { return utils::process_lifetime<LastFrame>(); }  // the step workers reach it

bool same_frame(const std::weak_ptr<const platform::RgbaFrame>& a, const std::shared_ptr<const platform::RgbaFrame>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Writes step n's file and tells the pages; a failed step is told as failed,
// so the pages stop waiting for it and count it as missing.
void write_step_file(const framework::App& app, std::uint32_t n, std::chrono::steady_clock::time_point began,
                     const Webp& webp, const std::string& failure) {
  try {
    if (!webp) throw std::runtime_error(failure);
    write_file(step_file(app, n), *webp);
  } catch (const std::exception& e) {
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

// On a worker of the step backlog: the image of step n, encoded (handed to
// the steps that share its frame) and written.
void write_step_image(const framework::App& app, std::uint32_t n, std::chrono::steady_clock::time_point began,
                      webp_effort::LosslessEffort effort, std::promise<Webp>& shared,
                      utils::Result<platform::RgbaFrame> image) {
  Webp webp;
  std::string failure;
  try {
    if (!image) throw std::runtime_error(image.error());
    auto encoded = [&] {
      const platform::RgbaFrame pixels = std::move(image).value();  // let go of before the file is written
      return list_targets::encode_webp_lossless(pixels, effort);
    }();
    if (!encoded) throw std::runtime_error(encoded.error());
    webp = std::make_shared<const std::vector<std::uint8_t>>(std::move(encoded).value());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  shared.set_value(webp);
  write_step_file(app, n, began, webp, failure);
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
  const auto effort = webp_effort::effort_for(webp_effort::ImageUse::StepImage);
  auto& last = last_frame();
  try {
    std::lock_guard lock(last.mutex);
    if (last.webp.valid() && last.effort == effort && same_frame(last.frame, input.step.image)) {
      step_backlog().submit([app, n, began, webp = last.webp](utils::Result<platform::RgbaFrame>) {
        Webp shared;
        try {
          shared = webp.get();
        } catch (const std::future_error&) {
          // the step it shares with was dropped unwritten
        }
        write_step_file(app, n, began, shared, "the image of the step it shares its frame with was not made");
      });
      return;
    }
    const std::weak_ptr<const platform::RgbaFrame> frame = input.step.image;
    auto made = std::make_shared<std::promise<Webp>>();
    auto webp = made->get_future().share();
    step_backlog().submit(
        std::move(input.step.image),
        [app, n, began, effort, made](utils::Result<platform::RgbaFrame> image) {
          write_step_image(app, n, began, effort, *made, std::move(image));
        },
        [app] { return zembro_lib::capture::get_folder_path(app).parent_path() / "step-backlog"; });
    last.frame = frame;
    last.effort = effort;
    last.webp = std::move(webp);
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
