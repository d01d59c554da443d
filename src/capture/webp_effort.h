#pragma once
// How hard libwebp's lossless encoder works for each kind of image the
// program writes. The pixels are the same at every effort; only the time and
// the file size differ. The values were chosen with bench/webp_effort over a
// table of real frames (terminal, web page, photo, flat UI).

namespace zembro_lib::services::webp_effort {

struct LosslessEffort {
  int method = 4;        // 0 (fastest) to 6 (smallest)
  int quality = 75;      // 0 (fastest) to 100 (smallest)
  int thread_level = 0;  // 1: libwebp may run a second trial on another thread
  bool operator==(const LosslessEffort&) const = default;
};

// libwebp's own default for lossless encoding (what `cwebp -lossless` does).
inline constexpr LosslessEffort library_default{4, 75, 0};

enum class ImageUse { Preview, StepImage };

LosslessEffort effort_for(ImageUse use);
// For benchmarks that compare other settings in the same run.
void set_effort_for(ImageUse use, LosslessEffort effort);

}  // namespace zembro_lib::services::webp_effort
