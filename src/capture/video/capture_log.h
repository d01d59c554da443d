#pragma once
// The logger of the video path's capture module, shared by its source files.

#include <memory>

#include <spdlog/logger.h>

namespace zembro_lib::recorder::capture {

const std::shared_ptr<spdlog::logger>& log();

}  // namespace zembro_lib::recorder::capture
