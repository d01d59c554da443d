#pragma once
// The logging facade. Every record carries its target (the module path of its
// origin) and goes to standard output, the log file and the pages, in that
// order, at Info level and above.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace framework::log {

// The logger of one target; loggers are created once and shared.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Starts writing the log file "<stem>.log" in `folder` (created when missing).
// A file larger than `size_limit` bytes is replaced by an empty one first.
void open_file(const std::filesystem::path& folder, const std::string& stem = "quorvel",
               std::uintmax_t size_limit = 500000);

// Every record is handed to `forward` with its message and level
// (1 trace .. 5 error) after the console and the file.
void forward_to(std::function<void(const std::string& message, int level)> forward);

// The line the console and the file get for one record, without line end:
// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message", in UTC.
std::string format_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message);

// Flushes the file; for shutdown and tests.
void flush();

}  // namespace framework::log
