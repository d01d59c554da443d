#pragma once
// The system clipboard, on the main thread.

#include <optional>
#include <string>

namespace framework::services::clipboard {

void write_text(const std::string& text);
// What the clipboard holds as text; nothing when it holds no text.
std::optional<std::string> read_text();

}  // namespace framework::services::clipboard
