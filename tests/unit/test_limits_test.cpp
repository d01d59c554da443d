// The shorter request waits the end-to-end tests start the program with:
// what is taken and what is refused.

#include <string>

#include <gtest/gtest.h>

#include "context/test_limits.h"

namespace {

using zembro_lib::context::parse_test_limits;

TEST(TestLimits, TakesStallAndOutageInWholeMillisecondsAndRefusesTheRest) {
  const struct {
    const char* value;
    const char* taken;  // the pages' object; null: refused
  } cases[] = {
      {"stall=12000,outage=15000", R"({"outageMs":15000,"stallMs":12000})"},
      {"outage=15000", R"({"outageMs":15000})"},
      {"stall=1", R"({"stallMs":1})"},
      {"stall=86400000", R"({"stallMs":86400000})"},
      {"stall=86400001", nullptr},
      {"stall=0", nullptr},
      {"stall=-5", nullptr},
      {"stall=+5", nullptr},
      {"stall=12s", nullptr},
      {"stall=1.5", nullptr},
      {"stall=", nullptr},
      {"stall", nullptr},
      {"stall=1,stall=2", nullptr},
      {"stall=1,", nullptr},
      {",stall=1", nullptr},
      {"stall = 1", nullptr},
      {"request=1000", nullptr},  // only the waits a test sits through
      {"Stall=1000", nullptr},
      {"stall=99999999999999999999", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto limits = parse_test_limits(c.value);
    if (c.taken) {
      ASSERT_TRUE(limits) << c.value << ": " << limits.error();
      EXPECT_EQ(limits.value().dump(), c.taken) << c.value;
    } else {
      ASSERT_FALSE(limits) << c.value;
      EXPECT_EQ(limits.error().rfind("QUORVEL_TEST_LIMITS must be NAME=MS pairs", 0), 0u) << limits.error();
      EXPECT_NE(limits.error().find(std::string("not \"") + c.value + "\""), std::string::npos) << limits.error();
    }
  }
}

}  // namespace
