#pragma once
// The core's one JSON writer: compact text with object keys in byte order.

#include <string>

#include <nlohmann/json.hpp>

namespace zembro_lib::utils::json {

// No whitespace; strings escape only the double quote, the backslash and
// characters below U+0020; integers plain; floats in their shortest exact form
// with ".0" for whole numbers and exponent form for very large or small
// magnitudes (1e21, 1e-7); non-finite floats as null. Invalid UTF-8 in a text
// is written as U+FFFD. An internal failure gives "Serialization failed".
std::string json_to_string(const nlohmann::json& value);

}  // namespace zembro_lib::utils::json
