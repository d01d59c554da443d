/*
 * Turns the pages' JSON command arguments into typed values with strict checks. Each read_
 * function throws ReadError with a message that names the offending value through describe, which
 * writes floats with float_text. Reader::required and Reader::optional catch that error and
 * rethrow it through fail, adding the key and the command. find is the only lookup, and optional
 * passes null to the converter when a key is absent.
 */
#include "command_args.h"

#include <charconv>
#include <cmath>

namespace zembro_lib::command_args {
namespace {

// Whole finite values below 1e16 in magnitude get a trailing ".0", so 3.0 reads "3.0" rather than
// "3". Other values take to_chars' shortest round-trip form, for example 2.5 gives "2.5" and 1e20
// gives "1e+20".
std::string float_text(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    return std::string(buf, end) + ".0";
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

}  // namespace

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // dump quotes and escapes the text, so x is named as string "x".
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(const nlohmann::json& value, std::string_view expected) {
  throw ReadError("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void unknown_variant(std::string_view name, const std::vector<std::string_view>& variants) {
  std::string list;
  // Exactly two variants read "`A` or `B`"; any other count, such as three, reads "one of `A`,
  // `B`, `C`".
  if (variants.size() == 2) {
    list = "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) list += (i ? ", `" : "`") + std::string(variants[i]) + "`";
  }
  throw ReadError("unknown variant `" + std::string(name) + "`, expected " + list);
}

std::uint32_t read_u32(const nlohmann::json& value) {
  // Only whole numbers written without fraction or exponent are integers;
  // the parser gives every other number as floating point.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > 0xffffffffULL) throw ReadError("invalid value: " + describe(value) + ", expected u32");
    return static_cast<std::uint32_t>(v);
  }
  // A signed integer is rejected as a value, not a type: -1 gives "invalid value: integer `-1`,
  // expected u32", while 3.0 falls through to invalid_type as floating point `3.0`.
  if (value.is_number_integer()) throw ReadError("invalid value: " + describe(value) + ", expected u32");
  invalid_type(value, "u32");
}

std::uint64_t read_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) throw ReadError("invalid value: " + describe(value) + ", expected u64");
  invalid_type(value, "u64");
}

bool read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::optional<bool> read_optional_bool(const nlohmann::json& value) {
  // Reader::optional passes null for a missing key, so a missing key and an explicit null both
  // give nullopt.
  if (value.is_null()) return std::nullopt;
  return read_bool(value);
}

std::optional<std::uint32_t> read_optional_u32(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return read_u32(value);
}

std::optional<std::string> read_optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

std::string read_string(const nlohmann::json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

std::string_view read_unit_enum(const nlohmann::json& value, const std::vector<std::string_view>& variants) {
  if (!value.is_string()) invalid_type(value, "string or map");
  // The result is the matching entry of variants, so the view lives as long as the caller's
  // strings, not the JSON value.
  const auto& name = value.get_ref<const std::string&>();
  for (auto v : variants)
    if (v == name) return v;
  unknown_variant(name, variants);
}

const nlohmann::json* Reader::find(const std::string& key) const {
  // When args is not an object, every key counts as missing: required fails with the missing-key
  // message and optional reads null.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Reader::fail(const std::string& key, const std::string& message) const {
  throw std::runtime_error("invalid args `" + key + "` for command `" + command_ + "`: " + message);
}

}  // namespace zembro_lib::command_args
