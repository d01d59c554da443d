#pragma once
// Shorter waits for the pages' requests, for the end-to-end tests, which
// would otherwise sit through a stall limit of a minute and an outage
// allowance of more: QUORVEL_TEST_LIMITS="stall=MS,outage=MS" (either or
// both), read at start and handed to every page as
// window.__QUORVEL_LIMITS__ = {stallMs, outageMs}. The pages take a value
// only where it is shorter than their own limit, so the setting can shorten
// a wait and nothing else; unset, they keep their own.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "utils/result.h"

namespace zembro_lib::context {

inline constexpr const char* kTestLimitsVariable = "QUORVEL_TEST_LIMITS";

// `value` as the pages' object ({"stallMs": 12000, ...}): comma-separated
// NAME=MS with names stall and outage, each once, MS a whole number of
// milliseconds from 1 to 86400000. Fails with a text naming the variable otherwise.
utils::Result<nlohmann::json> parse_test_limits(std::string_view value);

// QUORVEL_TEST_LIMITS of this process: none when unset or empty.
utils::Result<std::optional<nlohmann::json>> test_limits_override();

// Puts `limits` into every page (window.__QUORVEL_LIMITS__, frozen).
framework::Plugin test_limits_page_value(const nlohmann::json& limits);

}  // namespace zembro_lib::context
