/*
 * Turns a page's JSON call into a Message, makes window keys and compares them. A call is accepted
 * only as an object with an unsigned id and with string cmd and key; args is taken only when
 * present.
 */
#include "framework/bridge/message.h"

#include <array>
#include <random>

namespace framework::bridge_message {

std::optional<Message> parse(std::string_view text) {
  // Passing false makes bad JSON give a discarded value instead of throwing, and that value then
  // fails the is_object check.
  nlohmann::json message = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  const auto cmd = message.find("cmd");
  const auto key = message.find("key");
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string() ||
      key == message.end() || !key->is_string())
    return std::nullopt;
  Message parsed;
  parsed.id = id->get<std::uint64_t>();
  parsed.command = cmd->get<std::string>();
  parsed.key = key->get<std::string>();
  if (const auto args = message.find("args"); args != message.end()) parsed.args = std::move(*args);
  return parsed;
}

std::string new_key() {
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = random();
    // Each 32-bit word gives eight hex digits, lowest nibble first, so four words make 32 digits.
    for (int shift = 0; shift < 32; shift += 4) key += kDigits[(word >> shift) & 0xf];
  }
  return key;
}

bool key_matches(std::string_view given, std::string_view expected) {
  // An empty expected key matches nothing, not even an empty given key.
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  // Every byte difference is OR-ed in, so all bytes are visited whatever the first mismatch, and
  // the time depends only on the length.
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

}  // namespace framework::bridge_message
