#pragma once
// UTF-8 checks for text that comes from outside (window properties, tool output).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembro_lib::utils::text {

bool is_valid_utf8(std::string_view bytes);
// The text with every invalid byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Latin-1 bytes (the encoding of X11 STRING properties) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// The text in double quotes with quotes, backslashes and control characters
// escaped, as log lines show a text value.
std::string debug_quoted(std::string_view text);
// The text on one line: control characters (C0, DEL, C1) and the Unicode
// line and paragraph separators written as \n, \r, \t or \u{XX}, so a
// text from outside cannot forge a log line of its own.
std::string one_line(std::string_view text);
// A float as the log shows it: shortest exact form, never an exponent, at
// least one decimal ("26000000.0", "812.5").
std::string debug_float(double value);
// A number written in decimal digits only, as in a header value; nothing for
// a sign, a space, any other character, or more than 19 digits.
std::optional<std::uint64_t> decimal_digits(std::string_view text);

}  // namespace zembro_lib::utils::text
