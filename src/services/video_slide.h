#pragma once

namespace zembro_lib::services::video_slide {

// Switches video-slide recording on or off (the "Shift+Alt+V" shortcut).
void toggle_video_slide_recording();

}  // namespace zembro_lib::services::video_slide
