#pragma once
// Reading command arguments from the pages' JSON with the checks of a strict
// JSON reader. Failures carry the reader's message; the command table wraps
// them into its "invalid args" text.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zembro_lib::command_args {

// A value that does not convert; what() is the reader's message.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a JSON value is named in messages: "integer `-1`", "string \"x\"", "map", ...
std::string describe(const nlohmann::json& value);

// "invalid type: <what>, expected <expected>"
[[noreturn]] void invalid_type(const nlohmann::json& value, std::string_view expected);
// "unknown variant `<name>`, expected one of `A`, `B`" (or "`A` or `B`" for two)
[[noreturn]] void unknown_variant(std::string_view name, const std::vector<std::string_view>& variants);

std::uint32_t read_u32(const nlohmann::json& value);
std::uint64_t read_u64(const nlohmann::json& value);
bool read_bool(const nlohmann::json& value);
std::optional<bool> read_optional_bool(const nlohmann::json& value);  // null: no value
std::optional<std::uint32_t> read_optional_u32(const nlohmann::json& value);
std::string read_string(const nlohmann::json& value);
std::optional<std::string> read_optional_string(const nlohmann::json& value);  // null: no value

// A unit-only enumeration written as one of `variants`.
std::string_view read_unit_enum(const nlohmann::json& value, const std::vector<std::string_view>& variants);

// Reads one argument of a command call. Throws std::runtime_error with the
// whole "invalid args `key` for command `command`: ..." text.
class Reader {
 public:
  Reader(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

  template <typename F>
  auto required(const std::string& key, F convert) const {
    const nlohmann::json* value = find(key);
    if (!value) fail(key, "command " + command_ + " missing required key " + key);
    try {
      return convert(*value);
    } catch (const ReadError& e) {
      fail(key, e.what());
    }
  }

  template <typename F>
  auto optional(const std::string& key, F convert) const -> decltype(convert(std::declval<const nlohmann::json&>())) {
    static const nlohmann::json null_value;
    const nlohmann::json* value = find(key);
    try {
      return convert(value ? *value : null_value);
    } catch (const ReadError& e) {
      fail(key, e.what());
    }
  }

 private:
  const nlohmann::json* find(const std::string& key) const;
  [[noreturn]] void fail(const std::string& key, const std::string& message) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace zembro_lib::command_args
