#pragma once
// The shared state of the screenshot path and the making of steps from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"
#include "platform/rgba_frame.h"
#include "capture/screenshot/frame_loop.h"
#include "capture/step_counter.h"
#include "utils/shared_cell.h"

namespace zembro_lib::services::screenshot {

// A press position: global display coordinates in points.
using Point = std::pair<std::int32_t, std::int32_t>;

inline constexpr std::uint32_t window_target = 1;  // capture_target_type of a window; the rest are screens

// Every field but the application handle is a cell of its own, so the frame
// loop and the step threads can hold the ones they use.
struct ScreenshotsMaker {
  explicit ScreenshotsMaker(framework::App app);

  framework::App app_handle;  // never replaced
  utils::SharedCell<bool> is_recording;
  utils::SharedCell<bool> is_paused;
  utils::SharedCell<std::uint32_t> capture_target_type;
  // The numbering both paths share (capture/step_counter.h); the maker
  // takes its numbers under the maker lock, in the order of the presses.
  zembro_lib::capture::StepCounter& step_counter;
  utils::SharedCell<std::optional<std::uint32_t>> target_id;
  // JSON text of the application path of the window last accepted in a
  // window recording; decides the iPhone Mirroring crop.
  utils::SharedCell<std::optional<std::string>> target_app_path;
  utils::SharedCell<SharedFrame> last_screenshot;
  utils::SharedCell<std::optional<Point>> last_click;  // carries over to later recordings
  // The running recording's frame loop: the resume captures through it, the
  // pause and stop control it.
  utils::SharedCell<std::optional<FrameLoop>> frame_loop;

  // The gates of a press and the making of its step; without a position the
  // last step of a recording at the last accepted press. Called under the
  // maker lock. `on_own_window`: the press landed on one of the program's
  // own windows, as the caller found before it took that lock; `top_level`:
  // the top-level window under the press when it was seen (0: the desktop),
  // absent when not known.
  void clicked(std::optional<Point> position, bool on_own_window = false,
               std::optional<std::uint32_t> top_level = std::nullopt);
};

// A step as measured under the maker lock.
struct StepImage {
  double x_percent = 0;
  double y_percent = 0;
  std::uint32_t width = 0;  // of the target (or of its cropped area), points
  std::uint32_t height = 0;
  SharedFrame image;  // never empty once made
};

// What a step is made from; the image is handed over with it.
struct StepInput {
  StepImage step;
  framework::App app_handle;
  std::uint32_t number = 0;  // taken under the maker lock
  bool with_position = true;  // false for the last step at stop
};

// Emits the step's step_added; under the maker lock, so the pages hear of
// the steps in the order of their numbers.
void announce_step(const StepInput& input);

// Hands the step's image to the step backlog, whose worker writes "<n>.webp"
// (lossless) into the step folder and emits step_updated.
void save_step_screenshot(StepInput input);

// Writes one placeholder step around a video slide: an empty "<n>.webp" and
// its two records; `skip_step` is true when the slide begins.
// It takes the counter's next number and switches the video path's mode.
void emit_step_updated(const framework::App& app, zembro_lib::capture::StepCounter& step_counter, bool skip_step);

// Width and height of an iPhone Mirroring step: the window's size in points
// less the margins converted to points with the display's scale factor,
// rounded to the nearest whole point (never below 0).
std::pair<std::uint32_t, std::uint32_t> cropped_size(std::uint32_t width, std::uint32_t height, float scale_factor,
                                                     std::uint32_t top, std::uint32_t right, std::uint32_t bottom,
                                                     std::uint32_t left);

}  // namespace zembro_lib::services::screenshot
