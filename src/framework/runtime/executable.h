#pragma once
// The running program's executable, as it was when first asked: once an
// update has replaced the application folder, /proc/self/exe names the
// removed file, while this path names the new one.

#include <filesystem>

namespace framework {

// Ask once early (the application does at start) so the path is the original one.
const std::filesystem::path& executable_path();

}  // namespace framework
