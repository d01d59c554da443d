/*
 * Validates and converts one key of a page command's JSON arguments per reader. Failures throw
 * through invalid, with a message such as "invalid argument `text`: expected a string". The
 * required readers reject a missing key. The optional ones treat a missing key and null alike,
 * answering nothing, the fallback or an empty object. answer_in_task runs the work as a task and
 * answers the call from there.
 */
#include "framework/services/args.h"

#include <stdexcept>

#include "framework/bridge/base64.h"

namespace framework::services {
namespace {

[[noreturn]] void invalid(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("invalid argument `") + key + "`: expected " + expected);
}

}  // namespace

std::string string_arg(const nlohmann::json& args, const char* key) {
  // Arguments that are not an object, such as an array or null, count as missing the key.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) invalid(key, "a string");
  return args[key].get<std::string>();
}

std::optional<std::string> optional_string_arg(const nlohmann::json& args, const char* key) {
  // Null counts as absent here, but a number such as 5 is still an error.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_string()) invalid(key, "a string");
  return args[key].get<std::string>();
}

std::vector<std::string> strings_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_array()) invalid(key, "an array of strings");
  std::vector<std::string> out;
  // A single non-string item rejects the whole array; an empty array gives an empty vector.
  for (const auto& item : args[key]) {
    if (!item.is_string()) invalid(key, "an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool bool_arg(const nlohmann::json& args, const char* key, bool fallback) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return fallback;
  if (!args[key].is_boolean()) invalid(key, "a boolean");
  return args[key].get<bool>();
}

const nlohmann::json& object_arg(const nlohmann::json& args, const char* key) {
  // The empty object is static, so the returned reference stays valid after the call.
  static const nlohmann::json empty = nlohmann::json::object();
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return empty;
  if (!args[key].is_object()) invalid(key, "an object");
  return args[key];
}

Resources::Id rid_arg(const nlohmann::json& args) {
  // The range check comes before the conversion, so -1 or 4294967296 is rejected rather than
  // wrapped into a Resources::Id.
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer() ||
      args["rid"].get<std::int64_t>() < 0 || args["rid"].get<std::int64_t>() > UINT32_MAX)
    invalid("rid", "a resource id");
  return args["rid"].get<Resources::Id>();
}

std::vector<std::uint8_t> bytes_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) invalid(key, "Base64 text or an array of bytes");
  const auto& value = args[key];
  if (value.is_string()) {
    auto bytes = base64::decode(value.get<std::string>());
    // Text that does not decode as Base64 is rejected with the same message as a wrong type.
    if (!bytes) invalid(key, "Base64 text or an array of bytes");
    return std::move(*bytes);
  }
  if (!value.is_array()) invalid(key, "Base64 text or an array of bytes");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& b : value) {
    // Each element must be an integer from 0 to 255: [255, 0] gives two bytes, while 256 or 1.5
    // rejects the call.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      invalid(key, "Base64 text or an array of bytes");
    bytes.push_back(b.get<std::uint8_t>());
  }
  return bytes;
}

void answer_in_task(const App& app, const Invocation& call, std::function<nlohmann::ordered_json()> work) {
  // The responder is copied into the task because the task may run after this function has
  // returned.
  app.spawn([responder = call.responder, work = std::move(work)] {
    try {
      responder.resolve(work());
    } catch (const std::exception& e) {
      responder.reject(e.what());
    }
  });
}

}  // namespace framework::services
