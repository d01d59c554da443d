#pragma once
// Reading the arguments of service commands. Each reader throws
// std::invalid_argument with a text naming the argument, which the bridge
// hands to the page as the call's error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace framework::services {

std::string string_arg(const nlohmann::json& args, const char* key);
std::optional<std::string> optional_string_arg(const nlohmann::json& args, const char* key);
std::vector<std::string> strings_arg(const nlohmann::json& args, const char* key);
// A missing or null key gives `fallback`; any other non-boolean is an error.
bool bool_arg(const nlohmann::json& args, const char* key, bool fallback);
// The object under `key`, or an empty object when it is missing or null.
const nlohmann::json& object_arg(const nlohmann::json& args, const char* key);
Resources::Id rid_arg(const nlohmann::json& args);
// Binary data: Base64 text, or an array of byte values.
std::vector<std::uint8_t> bytes_arg(const nlohmann::json& args, const char* key);

// Runs `work` as a task and answers its value, or its exception's text.
void answer_in_task(const App& app, const Invocation& call, std::function<nlohmann::ordered_json()> work);

}  // namespace framework::services
