#pragma once
// The Sentry envelope: one JSON header line, then items, each a JSON header
// line and a payload. Payloads written here always carry their length, so
// they may hold any bytes.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework::sentry {

struct EnvelopeItem {
  nlohmann::json header;  // at least {"type": ...}
  std::string payload;
};

struct Envelope {
  nlohmann::json header = nlohmann::json::object();
  std::vector<EnvelopeItem> items;
};

// Every item header gets the length of its payload.
std::string serialize(const Envelope& envelope);
// Reads items with and without a length; throws std::invalid_argument saying
// what is malformed.
Envelope parse_envelope(std::string_view bytes);

// An envelope holding one event; `event` must carry its "event_id".
std::string event_envelope(const nlohmann::json& event, std::chrono::system_clock::time_point sent_at);

// 32 lowercase hex digits of a random (version 4) UUID.
std::string new_event_id();
// "2024-05-01T12:34:56.789Z"
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace framework::sentry
