/*
 * Turns the QUORVEL_TEST_LIMITS setting into the JSON object the pages read and hands it to them.
 * test_limits_override reads the variable and passes any non-empty value to parse_test_limits,
 * which checks each NAME=MS pair and fails on the first bad one. test_limits_page_value then wraps
 * the parsed object in a plugin whose page script fixes it on the window.
 */
#include "context/test_limits.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace zembro_lib::context {

namespace {

// The upper bound for any limit: one day, 86,400,000 ms.
constexpr long long kLongestMs = 24LL * 60 * 60 * 1000;

// Maps a setting name to the pages' key. An unknown name gives none, which the parser refuses.
std::optional<std::string> page_name(std::string_view name) {
  if (name == "stall") return "stallMs";
  if (name == "outage") return "outageMs";
  return std::nullopt;
}

}  // namespace

utils::Result<nlohmann::json> parse_test_limits(std::string_view value) {
  const auto refused = [&] {
    return utils::Error{std::string(kTestLimitsVariable) + " must be NAME=MS pairs separated by commas, NAME stall or " +
                        "outage (each once), MS whole milliseconds from 1 to " + std::to_string(kLongestMs) +
                        " (for example stall=12000,outage=15000), not \"" + std::string(value) + "\""};
  };
  auto limits = nlohmann::json::object();
  // For "stall=12000,outage=15000" the first pass finds the comma at 11 and reads "stall=12000".
  // The second finds no comma, so substr takes the whole rest. A trailing comma leaves an empty
  // pair with no '=' and is refused.
  for (std::string_view rest = value;;) {
    const auto comma = rest.find(',');
    const auto pair = rest.substr(0, comma);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return refused();
    const auto name = page_name(pair.substr(0, equals));
    const auto digits = pair.substr(equals + 1);
    long long ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // from_chars refuses signs other than '-' and any non-digit start, and reports overflow as an
    // error. The end check refuses trailing text such as "12ms". contains() refuses a name given
    // twice.
    if (!name || limits.contains(*name) || digits.empty() || error != std::errc{} ||
        end != digits.data() + digits.size() || ms < 1 || ms > kLongestMs)
      return refused();
    limits[*name] = ms;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return limits;
}

utils::Result<std::optional<nlohmann::json>> test_limits_override() {
  const char* value = std::getenv(kTestLimitsVariable);
  // An empty value counts as unset, not as a parse failure.
  if (!value || !*value) return std::optional<nlohmann::json>{};
  auto limits = parse_test_limits(value);
  if (!limits) return utils::Error{limits.error()};
  return std::optional<nlohmann::json>{std::move(limits).value()};
}

framework::Plugin test_limits_page_value(const nlohmann::json& limits) {
  framework::Plugin p;
  p.name = "test_limits";
  // A non-writable, non-configurable property holding a frozen object means page scripts can
  // neither replace the value nor change its fields.
  p.page_script = "Object.defineProperty(window, '__QUORVEL_LIMITS__', {value: Object.freeze(" + limits.dump() +
                  "), writable: false, configurable: false});";
  return p;
}

}  // namespace zembro_lib::context
