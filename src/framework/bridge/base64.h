#pragma once
// Binary data crosses the page bridge as standard Base64 text (with padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Nothing for text that is not standard Base64.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace framework::base64
