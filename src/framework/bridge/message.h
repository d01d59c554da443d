#pragma once
// A page's call as it arrives from the bridge script: the JSON text
// {"id": n, "cmd": "...", "args": {...}, "key": "..."}. The key is the
// window's bridge key, which only the bridge script of the window's main
// frame knows; a message without it did not come from there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace framework::bridge_message {

struct Message {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string key;
};

// Nothing for text that is not such an object (bad JSON, a missing or
// mistyped id, cmd or key); `args` defaults to an empty object.
std::optional<Message> parse(std::string_view text);

// A fresh random key for one window (32 hexadecimal digits).
std::string new_key();

// True when `given` is `expected`, compared in constant time.
bool key_matches(std::string_view given, std::string_view expected);

}  // namespace framework::bridge_message
