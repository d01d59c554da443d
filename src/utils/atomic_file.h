#pragma once
// Files that appear whole or not at all: the bytes go into a temporary file
// in the same folder, which is then renamed over the final name. A process
// killed half-way leaves at most a hidden temporary file, never a short file
// under the final name.

#include <cstdint>
#include <filesystem>
#include <span>

namespace zembro_lib::utils::atomic_file {

// The temporary name beside `path`: "." + file name + ".part". Callers that
// write through a library of their own (the video writer) use it and then
// `publish`.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Writes `bytes` to `path`, replacing any file of that name. Throws
// std::runtime_error with the cause; nothing is left under `path` then
// (an earlier file of that name stays as it was).
void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Flushes the finished temporary file to disk and renames it to `path`.
// Throws std::runtime_error with the cause.
void publish(const std::filesystem::path& temporary, const std::filesystem::path& path);

}  // namespace zembro_lib::utils::atomic_file
