#include <limits>

#include <gtest/gtest.h>

#include "utils/json.h"

namespace {

using nlohmann::json;
using zembro_lib::utils::json::json_to_string;

TEST(JsonToString, SortsKeysByBytesAndWritesNoWhitespace) {
  json value = {{"b", 1}, {"a", {{"z", true}, {"Z", nullptr}}}, {"\xc3\xa9", "x"}, {"B", json::array({1, "two"})}};
  EXPECT_EQ(json_to_string(value), R"({"B":[1,"two"],"a":{"Z":null,"z":true},"b":1,"é":"x"})");
  EXPECT_EQ(json_to_string(json::array()), "[]");
  EXPECT_EQ(json_to_string(json::object()), "{}");
}

struct TextCase {
  std::string input;
  std::string written;
};

TEST(JsonToString, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const TextCase cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and \\", R"("quote \" and \\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/<>&'", "\"\x7f/<>&'\""},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},  // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_string(json(c.input)), c.written) << c.written;
}

struct NumberCase {
  json value;
  const char* written;
};

TEST(JsonToString, WritesIntegersPlainAndFloatsShortest) {
  const NumberCase cases[] = {
      {json(0), "0"},
      {json(-42), "-42"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(1440.0), "1440.0"},
      {json(0.0), "0.0"},
      {json(-0.0), "-0.0"},
      {json(-3.0), "-3.0"},
      {json(26.31578947368421), "26.31578947368421"},
      {json(0.1), "0.1"},
      {json(0.30000000000000004), "0.30000000000000004"},
      {json(1.5e-5), "0.000015"},
      {json(1e-7), "1e-7"},
      {json(1.25e-7), "1.25e-7"},
      {json(1e15), "1000000000000000.0"},
      {json(1e16), "1e16"},
      {json(1e21), "1e21"},
      {json(1.5e300), "1.5e300"},
      {json(123456789012345680.0), "1.2345678901234568e17"},
      {json(5e-324), "5e-324"},
      {json(std::numeric_limits<double>::infinity()), "null"},
      {json(std::numeric_limits<double>::quiet_NaN()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_string(c.value), c.written) << c.written;
}

TEST(JsonToString, FloatsReadBackExactly) {
  for (double v : {1.0 / 3, 2.0 / 3, 1e-300, 6.02214076e23, 9007199254740993.0, 0.1 + 0.2, 1234.5678}) {
    const auto text = json_to_string(json(v));
    EXPECT_EQ(json::parse(text).get<double>(), v) << text;
  }
}

}  // namespace
