#include "services/video_slide.h"

namespace zembro_lib::services::video_slide {

// Seam: the recording control fills this in.
void toggle_video_slide_recording() {}

}  // namespace zembro_lib::services::video_slide
