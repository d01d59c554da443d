#pragma once
// The video-slide switch: a stretch of a recording recorded as video
// whatever the user does, switched on and off with "Shift+Alt+V".

#include <atomic>

namespace zembro_lib::services::video_slide {

// True while a video slide is being recorded; cleared by every recording start.
inline std::atomic<bool> VIDEO_SLIDE_RECORDING_ENABLED{false};

// Flips the switch, then does the video path's half of the work and then the
// screenshot path's. Does not look at whether a recording runs.
void toggle_video_slide_recording();

}  // namespace zembro_lib::services::video_slide
