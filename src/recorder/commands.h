#pragma once
// The three commands by which the pages drive a recording. Each drives both
// capture paths, the screenshot path first, and answers nothing.

#include <chrono>
#include <cstdint>
#include <string>

#include "framework/app.h"

namespace zembro_lib::recorder::commands {

// With both permissions: minimises the main window, clears the video-slide
// switch and starts both paths; without: shows the permissions window.
void start_recording(const framework::App& app, std::uint32_t capture_target_type, std::uint32_t target_id);
// How long a stop waits for the step videos still being written.
inline constexpr std::chrono::milliseconds kStepVideosLimit{15000};

// Restores the main window and stops both paths; answers once every step
// video is finished and reported (within kStepVideosLimit), so that the
// pages, which finish the guide once the steps they know of are uploaded,
// know of every video before they wait.
void stop_recording(const framework::App& app);
void pause_recording(bool paused);

// The program is asked to end (`why`: the signal, or the user's Quit): a
// recording under way ends as a Complete ends it (the last step is made,
// every step video is finished) and its record is written, so the next
// start offers the capture whole. Waits for that (and briefly for uploads
// the pages have in flight, so none is sent twice), each within a limit;
// answers whether a recording was ended.
struct EndingLimits {
  std::chrono::milliseconds files{kStepVideosLimit};  // the step videos and images
  std::chrono::milliseconds uploads{5000};            // the pages' uploads under way
};
bool end_recording_for_exit(const framework::App& app, const std::string& why, EndingLimits limits = {});

}  // namespace zembro_lib::recorder::commands
