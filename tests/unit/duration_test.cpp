/*
 * Checks that format_duration picks the largest whole unit and drops trailing zeros.
 */
#include <gtest/gtest.h>

#include "utils/duration.h"

namespace {

using namespace std::chrono_literals;
using zembro_lib::utils::format_duration;

TEST(FormatDuration, PicksTheLargestWholeUnitAndTrimsZeros) {
  // 999999ns stays in µs because it is below 1ms; 61s + 1ns keeps all nine fractional digits.
  const struct {
    std::chrono::nanoseconds value;
    const char* text;
  } cases[] = {
      {1203847us, "1.203847s"}, {842113us, "842.113ms"}, {2s, "2s"},          {1500ms, "1.5s"},
      {1ms, "1ms"},             {999999ns, "999.999\u00b5s"}, {12500ns, "12.5\u00b5s"}, {1us, "1\u00b5s"},
      {999ns, "999ns"},         {0ns, "0ns"},               {61s + 1ns, "61.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.value), c.text);
}

}  // namespace
