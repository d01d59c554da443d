#pragma once
// A step video as far as it was written: beside the file the writer keeps a
// journal that puts each second into a fragment of its own as it goes
// (mp4_writer.h), so a journal cut off by a kill or a power loss still holds
// every whole fragment. Mending copies those frames (no new encoding) into an
// ordinary MPEG-4 file, the form a finished step video has: fast-start, its
// first frame at 0, on the time base it was captured at.

#include <filesystem>

#include "utils/result.h"

namespace zembro_lib::recorder::encoder {

// Copies the video frames of the fragmented file `fragmented` into the
// ordinary MPEG-4 file `whole`, which appears only once complete. Answers
// the span from the first to the last frame copied, in seconds, or why no
// frame could be copied (nothing is left at `whole` then).
utils::Result<double> mend(const std::filesystem::path& fragmented, const std::filesystem::path& whole);

}  // namespace zembro_lib::recorder::encoder
