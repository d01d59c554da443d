/*
 * Checks and repairs UTF-8 through the JSON library, converts Latin-1, and escapes texts and
 * floats for log lines byte by byte.
 */
#include "utils/text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace zembro_lib::utils::text {

// The JSON library's UTF-8 decoder does the checking, so there is one decoder
// in the core.
bool is_valid_utf8(std::string_view bytes) {
  // The dump throws type_error when the string is not valid UTF-8, so the throw is the verdict.
  try {
    (void)nlohmann::json(std::string(bytes)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // The replace handler writes U+FFFD for each invalid sequence into a quoted JSON text, and
  // parsing that text gives back the plain string.
  const auto quoted = nlohmann::json(std::string(bytes)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char ch : bytes) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      // Each byte from 0x80 becomes two: 0xE9 gives 0xC3 (0xC0|3) and 0xA9 (0x80|0x29).
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          out += "\\u{";
          if (ch >= 0x10) out += hex[ch >> 4];
          out += hex[ch & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

std::string debug_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  // Fixed format with no precision gives the shortest digits that read back exactly, never an
  // exponent. A failed conversion leaves the text empty.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Whole numbers gain ".0": 26000000 prints as "26000000" and becomes "26000000.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](unsigned code) {
    static constexpr char digits[] = "0123456789abcdef";
    if (code == '\n') return void(out += "\\n");
    if (code == '\r') return void(out += "\\r");
    if (code == '\t') return void(out += "\\t");
    out += "\\u{";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (code >> shift) & 0xf;
      if (!digit && !started && shift) continue;
      started = true;
      out += digits[digit];
    }
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // For C2 80 through C2 9F, the second byte equals the code point, so it is escaped directly.
      escape(static_cast<unsigned char>(text[++i]));  // U+0080..U+009F, NEL among them
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // E2 80 A8 is U+2028: 0x2000 + (0xA8 - 0x80) = 0x2028.
      escape(0x2000u + (static_cast<unsigned char>(text[i + 2]) - 0x80u));  // U+2028, U+2029
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::uint64_t> decimal_digits(std::string_view text) {
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace zembro_lib::utils::text
