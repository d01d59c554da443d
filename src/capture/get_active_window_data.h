#pragma once
// The front window of the frontmost application, and the rule by which both
// capture paths read a window number from its record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace zembro_lib::services::get_active_window_data {

inline constexpr const char* error_text = "Error getting active window";

// The record: "title", "process_name" (the executable), "app_name",
// "process_id", "window_id" (decimal text), "width", "height", "x", "y".
utils::Result<nlohmann::json> get_active_window_data();
// Body of the command: the record's JSON text, or the error text itself.
std::string get_active_window_data_command();

// The number in "window_id": the leftmost match of HWND\((\d+)\)|(\d+);
// when the text holds "HWND" the digits in the parentheses, else the match.
std::optional<std::uint32_t> window_number(const nlohmann::json& record);
std::optional<std::uint32_t> window_number_from_text(const std::string& window_id);
// The groups of that leftmost match (0 the whole match, then 1 and 2; absent
// for a group that took no part), or nothing when the pattern does not match.
std::optional<std::vector<std::optional<std::string>>> window_id_groups(const std::string& window_id);

}  // namespace zembro_lib::services::get_active_window_data
