/*
 * Writes and reads Sentry envelopes and makes event ids and timestamps. serialize stamps each item
 * header with its payload length. parse_envelope reads the header line and then the items, taking
 * a payload by its length when one is given and up to the next newline otherwise. event_envelope
 * wraps one event with its id, its send time and any sdk.
 */
#include "framework/crash/envelope.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

namespace framework::sentry {
namespace {

nlohmann::json parse_object_line(std::string_view line, const char* what) {
  nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    throw std::invalid_argument(std::string("malformed envelope: ") + what + " is not a JSON object");
  return value;
}

}  // namespace

std::string serialize(const Envelope& envelope) {
  std::string out = envelope.header.dump();
  out += '\n';
  for (const auto& item : envelope.items) {
    nlohmann::json header = item.header;
    // Overwrites any length already in the header, so the length always matches the payload.
    header["length"] = item.payload.size();
    out += header.dump();
    out += '\n';
    out += item.payload;
    out += '\n';
  }
  return out;
}

Envelope parse_envelope(std::string_view bytes) {
  if (bytes.empty()) throw std::invalid_argument("malformed envelope: it is empty");
  Envelope envelope;
  auto end_of_line = [&](std::size_t from) {
    const auto nl = bytes.find('\n', from);
    return nl == std::string_view::npos ? bytes.size() : nl;
  };
  std::size_t pos = end_of_line(0);
  envelope.header = parse_object_line(bytes.substr(0, pos), "the header");
  if (pos < bytes.size()) ++pos;

  while (pos < bytes.size()) {
    const std::size_t line_end = end_of_line(pos);
    const auto line = bytes.substr(pos, line_end - pos);
    // Steps past the newline, or stays at the end when the last line has none.
    pos = line_end < bytes.size() ? line_end + 1 : line_end;
    if (line.empty()) continue;  // blank lines between or after items

    EnvelopeItem item;
    item.header = parse_object_line(line, "an item header");
    if (!item.header.contains("type") || !item.header["type"].is_string())
      throw std::invalid_argument("malformed envelope: an item header has no type");
    if (item.header.contains("length")) {
      const auto& length = item.header["length"];
      if (!length.is_number_unsigned())
        throw std::invalid_argument("malformed envelope: an item length is not a whole number");
      const auto size = length.get<std::size_t>();
      // Comparing against the bytes left, not pos + size, cannot overflow, since pos never exceeds
      // the size.
      if (size > bytes.size() - pos) throw std::invalid_argument("malformed envelope: an item is shorter than its length");
      item.payload.assign(bytes.substr(pos, size));
      pos += size;
      // A payload may end the buffer with no newline; otherwise the very next byte must be one.
      if (pos < bytes.size()) {
        if (bytes[pos] != '\n') throw std::invalid_argument("malformed envelope: an item is longer than its length");
        ++pos;
      }
    } else {
      // Without a length the payload runs to the next newline, so it cannot itself hold one.
      const std::size_t payload_end = end_of_line(pos);
      item.payload.assign(bytes.substr(pos, payload_end - pos));
      pos = payload_end < bytes.size() ? payload_end + 1 : payload_end;
    }
    envelope.items.push_back(std::move(item));
  }
  return envelope;
}

std::string event_envelope(const nlohmann::json& event, std::chrono::system_clock::time_point sent_at) {
  Envelope envelope;
  envelope.header = {{"event_id", event.at("event_id")}, {"sent_at", rfc3339(sent_at)}};
  if (event.contains("sdk")) envelope.header["sdk"] = event["sdk"];
  envelope.items.push_back({{{"type", "event"}, {"content_type", "application/json"}}, event.dump()});
  return serialize(envelope);
}

std::string new_event_id() {
  static std::mutex mutex;
  // The engine is seeded once, and the mutex serialises its use across threads.
  static std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t high, low;
  {
    std::lock_guard lock(mutex);
    high = engine();
    low = engine();
  }
  // These masks put version nibble 4 at hex digit 13 and the variant bits 10 at the top of digit
  // 17.
  high = (high & ~0xF000ull) | 0x4000ull;                              // version 4
  low = (low & ~(0xC000000000000000ull)) | 0x8000000000000000ull;      // RFC 4122 variant
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Whole seconds go to gmtime_r and the remainder becomes the milliseconds. Example: 1500 ms
  // gives second 1 and ".500Z".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // strftime answers the characters written, and the milliseconds are appended right after them.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

}  // namespace framework::sentry
