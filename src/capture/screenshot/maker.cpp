#include "capture/screenshot/maker.h"

#include <cmath>

#include "framework/log.h"
#include "platform/capture_library.h"
#include "platform/press_target.h"
#include "capture/get_active_window_data.h"
#include "capture/screenshot/ios_mirroring.h"
#include "utils/json.h"
#include "utils/text.h"
#include "platform/target_lookup.h"

namespace zembro_lib::services::screenshot {
namespace {

namespace windows = platform::target_lookup;

const auto& log() {
  static const auto logger = framework::log::get("zembro_lib::services::screenshot");
  return logger;
}

// A float as the log shows it: shortest form, always with a fraction or an exponent.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return utils::json::json_to_string(v);
}

std::string groups_text(const std::vector<std::optional<std::string>>& groups) {
  std::string out = "[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ", ";
    out += groups[i] ? "Some(" + utils::text::debug_quoted(*groups[i]) + ")" : "None";
  }
  return out + "]";
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + utils::text::debug_quoted(*text) + ")" : "None";
}

// Signed 32-bit arithmetic that wraps as the window server's numbers would.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

double screen_percent(std::int32_t point, std::int32_t origin, std::uint32_t size) {
  return double(wrap(std::int64_t(wrap(std::int64_t(point) - origin)) * 100)) / double(size);
}

// Whether the press landed on `window` (its frame, its popups): by the
// top-level under it when the press was seen, else by what is at the point now.
bool press_lands_on(Point position, std::optional<std::uint32_t> top_level, std::uint32_t window) {
  auto& presses = platform::press_target();
  return top_level ? presses.top_level_is_window(*top_level, window)
                   : presses.lands_on_window(position.first, position.second, window);
}

// The window test of a press on a window target: the press must land on the
// target. The frontmost window must be the target as well, except for the
// press that brings it to the front: the window manager moves the focus in
// answer to that very press, often only after the press is handled here, and
// some never move it on a press at all. Remembers the frontmost
// application's path for the crop when it is the target's.
bool window_is_target(ScreenshotsMaker& maker, Point position, std::optional<std::uint32_t> top_level,
                      std::optional<std::uint32_t> target) {
  namespace aw = get_active_window_data;
  const auto active = aw::get_active_window_data();
  if (!active) {
    log()->info("Error getting active window data");
    return false;
  }
  const auto& record = active.value();
  const auto id = record.find("window_id");
  if (id != record.end() && id->is_string()) {
    if (const auto groups = aw::window_id_groups(id->get<std::string>()))
      log()->info("caps + len: {}, {}", groups_text(*groups), groups->size());
  }
  const auto number = aw::window_number(record);
  if (!number) {
    log()->info("Unable to parse active window id, skip click tracking");
    return false;
  }
  if (!target) {
    log()->info("Target window is not active, skip click tracking");
    return false;
  }
  const bool lands = press_lands_on(position, top_level, *target);
  if (number != target) {
    if (!lands) {
      log()->info("Target window is not active, skip click tracking");
      return false;
    }
    // The record is another program's: the crop keeps what the target's last gave.
    log()->info("Target window is not active yet but the press landed on it, click tracking allowed");
    return true;
  }
  // The target keeps the focus under window managers that leave it there
  // when the desktop or another program's window is pressed.
  if (!lands) {
    log()->info("Press is not on the target window, skip click tracking");
    return false;
  }
  log()->info("Target window is active, click tracking allowed");
  auto app_path = maker.target_app_path->lock();
  const auto name = record.find("process_name");
  std::string text = utils::json::json_to_string(name == record.end() ? nlohmann::json(nullptr) : *name);
  log()->info("APP PATH {}, {}", text, text == ios_mirroring_app_path ? "true" : "false");
  *app_path = std::move(text);
  return true;
}

// The display under the press when it is the target. The step is measured
// on it as well: each look-up asks the window server, and a press on a busy
// machine must not wait for it twice.
std::optional<platform::CaptureMonitor> screen_target_hit(Point position, std::optional<std::uint32_t> target) {
  auto monitor = windows::get_monitor_by_coordinates(position.first, position.second);
  if (monitor && target && monitor->id == *target) {
    log()->info("Target monitor is active, click tracking allowed");
    return monitor;
  }
  log()->info("Target monitor is not active, skip click tracking");
  return std::nullopt;
}

// Percentages and size of a step on a window target, with the iPhone
// Mirroring crop applied to the image when the window is that one.
bool measure_window_step(ScreenshotsMaker& maker, std::uint32_t target, Point position, StepImage& step) {
  static constexpr const char* failed = "[clicked] Failed to get window coordinates, skip click tracking";
  auto coords_with = [&](std::optional<windows::CropInsets> insets) {
    windows::SharedWindowNumber number;
    number.value = target;
    return windows::get_window_coords(number, position.first, position.second, insets);
  };
  const auto coords = coords_with(std::nullopt);
  if (!coords) {
    log()->info(failed);
    return false;
  }
  const auto window = windows::get_window_by_target_id(target);
  if (!window) {
    log()->info(failed);
    return false;
  }
  std::tie(step.x_percent, step.y_percent) = coords.value();
  step.width = window->width;
  step.height = window->height;

  auto app_path = maker.target_app_path->lock();
  log()->info("TARGET _PATH {}", optional_text(*app_path));
  if (*app_path != ios_mirroring_app_path) return true;
  auto cut = cut_ios_mirroring_screenshot(*step.image);
  if (!cut) {
    log()->info("{}", cut.error());
    return false;
  }
  const auto& c = cut.value();
  const windows::CropInsets insets{c.top, c.right, c.bottom, c.left};
  const auto cropped = coords_with(insets);
  if (!cropped) {
    log()->info(failed);
    return false;
  }
  std::tie(step.x_percent, step.y_percent) = cropped.value();
  std::tie(step.width, step.height) = cropped_size(window->width, window->height,
                                                   window->current_monitor.scale_factor, c.top, c.right, c.bottom,
                                                   c.left);
  step.image = std::make_shared<const platform::RgbaFrame>(std::move(cut).value().frame);
  return true;
}

bool measure_screen_step(Point position, std::optional<platform::CaptureMonitor> monitor, StepImage& step) {
  if (!monitor) monitor = windows::get_monitor_by_coordinates(position.first, position.second);
  if (!monitor) return false;
  step.x_percent = screen_percent(position.first, monitor->x, monitor->width);
  step.y_percent = screen_percent(position.second, monitor->y, monitor->height);
  step.width = monitor->width;
  step.height = monitor->height;
  return true;
}

}  // namespace

ScreenshotsMaker::ScreenshotsMaker(framework::App app)
    : app_handle(std::move(app)),
      is_recording(utils::make_cell(false)),
      is_paused(utils::make_cell(false)),
      capture_target_type(utils::make_cell<std::uint32_t>(0)),
      step_counter(zembro_lib::capture::step_counter()),
      target_id(utils::make_cell<std::optional<std::uint32_t>>()),
      target_app_path(utils::make_cell<std::optional<std::string>>()),
      last_screenshot(utils::make_cell<SharedFrame>()),
      last_click(utils::make_cell<std::optional<Point>>()),
      frame_loop(utils::make_cell<std::optional<FrameLoop>>()) {}

void ScreenshotsMaker::clicked(std::optional<Point> position, bool own_focused,
                               std::optional<std::uint32_t> top_level) {
  auto paused = is_paused->lock();
  if (position && *paused) return;
  if (!position) log()->info("[clicked] Making last slide screenshot");
  if (!is_recording->get()) {
    log()->info("[clicked] Recording not started");
    return;
  }
  StepImage step;
  {
    // Shared: the frame loop replaces the stored image, never changes it.
    auto newest = last_screenshot->lock();
    if (!*newest) {
      newest.unlock();
      log()->info("[clicked] No screenshot available");
      return;
    }
    step.image = *newest;
  }

  auto click = last_click->lock();
  std::optional<platform::CaptureMonitor> hit_monitor;  // a screen target's display under the press
  if (position) {
    auto type = capture_target_type->lock();
    auto target = target_id->lock();
    if (own_focused) {
      log()->info("Quorvel window clicked, skip");
      return;
    }
    if (*type == window_target) {
      if (!window_is_target(*this, *position, top_level, *target)) return;
    } else {
      hit_monitor = screen_target_hit(*position, *target);
      if (!hit_monitor) return;
    }
    // A slide is recorded whole: a press that reached here as it began counts for nothing.
    if (step_counter.sliding()) return;
  }
  if (!position && !*click) {
    log()->info("[clicked] No coords provided");
    return;
  }
  const std::optional<std::uint32_t> target = target_id->get();
  const Point point = position ? *position : **click;
  *click = point;
  click.unlock();

  auto type = capture_target_type->lock();
  if (*type == window_target) {
    if (!target) {
      log()->info("[clicked] Failed to get window coordinates, skip click tracking");
      return;
    }
    if (!measure_window_step(*this, *target, point, step)) return;
  } else if (!measure_screen_step(point, std::move(hit_monitor), step)) {
    return;
  }

  log()->info("Coords: ({}, {})", point.first, point.second);
  log()->info("X Y: ({}, {})", float_text(step.x_percent), float_text(step.y_percent));
  log()->info("Dimensions: {}x{}", step.width, step.height);

  // Numbered here, under the maker lock: in the order of the presses, and
  // the video path moves on to the next step at the same moment. The image
  // then waits for a worker of the step backlog, so the press never waits
  // for its encoding.
  const std::uint32_t n = position ? step_counter.take_press() : step_counter.take_last();
  StepInput input{std::move(step), app_handle, n, position.has_value()};
  announce_step(input);
  save_step_screenshot(std::move(input));
}

std::pair<std::uint32_t, std::uint32_t> cropped_size(std::uint32_t width, std::uint32_t height, float scale_factor,
                                                     std::uint32_t top, std::uint32_t right, std::uint32_t bottom,
                                                     std::uint32_t left) {
  const double s = scale_factor;
  const std::uint32_t horizontal = right + left;  // unsigned 32-bit sums, as the percentages use them
  const std::uint32_t vertical = top + bottom;
  return {platform::saturate_u32(std::round(double(width) - double(horizontal) / s)),
          platform::saturate_u32(std::round(double(height) - double(vertical) / s))};
}

}  // namespace zembro_lib::services::screenshot
