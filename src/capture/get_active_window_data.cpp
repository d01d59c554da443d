#include "capture/get_active_window_data.h"

#include <charconv>
#include <cmath>
#include <regex>

#include "platform/frontmost_window.h"
#include "utils/json.h"
#include "utils/text.h"

namespace zembro_lib::services::get_active_window_data {
namespace {

nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

}  // namespace

utils::Result<nlohmann::json> get_active_window_data() {
  auto info = platform::frontmost_window().query();
  if (!info || !utils::text::is_valid_utf8(info->executable_path)) return utils::Error{error_text};
  nlohmann::json record = nlohmann::json::object();
  record["title"] = info->title;
  record["process_name"] = info->executable_path;
  record["app_name"] = info->app_name;
  record["process_id"] = info->process_id;
  record["window_id"] = std::to_string(info->window_number);
  record["width"] = number(info->width);
  record["height"] = number(info->height);
  record["x"] = number(info->x);
  record["y"] = number(info->y);
  return record;
}

std::string get_active_window_data_command() {
  auto record = get_active_window_data();
  return record ? utils::json::json_to_string(record.value()) : record.error();
}

std::optional<std::vector<std::optional<std::string>>> window_id_groups(const std::string& text) {
  static const std::regex pattern(R"(HWND\((\d+)\)|(\d+))");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  std::vector<std::optional<std::string>> groups;
  for (std::size_t i = 0; i < match.size(); ++i)
    groups.push_back(match[i].matched ? std::optional<std::string>(match[i].str()) : std::nullopt);
  return groups;
}

std::optional<std::uint32_t> window_number_from_text(const std::string& text) {
  const auto groups = window_id_groups(text);
  if (!groups) return std::nullopt;
  const auto& digits = text.find("HWND") != std::string::npos ? (*groups)[1] : (*groups)[0];
  if (!digits) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> window_number(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("window_id");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return window_number_from_text(it->get<std::string>());
}

}  // namespace zembro_lib::services::get_active_window_data
