// The service address a run is started with: what is taken, what is refused,
// and what follows it.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "context/service_address.h"
#include "utils/build_values.h"

namespace {

using zembro_lib::context::endpoints_at;
using zembro_lib::context::parse_service_url;

TEST(ServiceAddress, TakesHttpsAnywhereAndHttpOnlyOnThisMachine) {
  const struct {
    const char* value;
    const char* taken;  // null: refused
  } cases[] = {
      {"http://127.0.0.1:40123", "http://127.0.0.1:40123"},
      {"http://127.0.0.1:40123/", "http://127.0.0.1:40123"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"https://guides.example", "https://guides.example"},
      {"HTTPS://guides.example", "HTTPS://guides.example"},
      {"http://guides.example", nullptr},  // plain http off this machine
      {"http://127.0.0.1.example:80", nullptr},
      {"ftp://127.0.0.1:21", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"127.0.0.1:8787", nullptr},
      {"https://guides.example/api", nullptr},  // the pages add their own paths
      {"https://guides.example?x=1", nullptr},
      {"https://", nullptr},
      // Read as this machine here and as another host by a browser's URL
      // parser, or not read the same way at all: refused.
      {"http://evil.example\\@127.0.0.1:40123", nullptr},
      {"http://evil.example@127.0.0.1:40123", nullptr},
      {"http://user:pw@127.0.0.1:40123", nullptr},
      {"https://a b.example", nullptr},
      {"https://guides.example\t", nullptr},
      {"http://127.1:40123", nullptr},
      {"http://0x7f.0.0.1:40123", nullptr},
      {"http://2130706433:40123", nullptr},
      {"https://guides.example.1", nullptr},
      {"http://127.0.0.1:99999", nullptr},
      {"http://[::1%lo]:9000", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = parse_service_url(c.value);
    if (c.taken) {
      // If a value is wrongly refused, the error text is printed so the failure shows which rule
      // refused it.
      ASSERT_TRUE(url) << c.value << ": " << url.error();
      EXPECT_EQ(url.value(), c.taken);
    } else {
      ASSERT_FALSE(url) << c.value;
      // The refusal text is the same for every refused case except for the quoted value at its
      // end, so it is built here from c.value.
      EXPECT_EQ(url.error(), std::string("QUORVEL_SERVICE_URL must be an https address, or http to this machine, with "
                                         "no path (for example http://127.0.0.1:8787), not \"") +
                                 c.value + "\"");
    }
  }
}

TEST(ServiceAddress, MovesOnlyTheEndpointsOnTheBuiltInService) {
  const std::string built_in = zembro_lib::utils::build_values::standin_url();
  EXPECT_EQ(endpoints_at({built_in + "/releases/latest.json", built_in + "/desktop/update?version=v{{current_version}}",
                          "https://releases.example/latest.json", built_in + "0/x"},
                         "http://127.0.0.1:40123"),
            (std::vector<std::string>{"http://127.0.0.1:40123/releases/latest.json",
                                      "http://127.0.0.1:40123/desktop/update?version=v{{current_version}}",
                                      "https://releases.example/latest.json", built_in + "0/x"}));
  EXPECT_EQ(built_in, "http://127.0.0.1:8787");  // the pages' built-in address too
}

// configuration() is read while the variable is set and again after it is unset, so the updater
// endpoints follow the environment of the call: first 40123 without the trailing slash, then the
// built-in 8787.
TEST(ServiceAddress, TheRunsUpdateEndpointsFollowTheAddressItIsStartedWith) {
  ::setenv("QUORVEL_SERVICE_URL", "http://127.0.0.1:40123/", 1);
  // The variable is unset right after the read, before any ASSERT can return early, so a failing
  // check does not leave it set for later tests.
  const auto endpoints = zembro_lib::context::configuration().updater["endpoints"];
  ::unsetenv("QUORVEL_SERVICE_URL");
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0], "http://127.0.0.1:40123/releases/latest.json");
  // Only the start of the update endpoint is checked, up to the query.
  EXPECT_TRUE(endpoints[1].get<std::string>().starts_with("http://127.0.0.1:40123/desktop/update?")) << endpoints[1];
  EXPECT_EQ(zembro_lib::context::configuration().updater["endpoints"][0], "http://127.0.0.1:8787/releases/latest.json");

  ::setenv("QUORVEL_SERVICE_URL", "http://guides.example", 1);
  // A value that would be refused makes service_override fail rather than act as if no override
  // were given.
  EXPECT_FALSE(zembro_lib::context::service_override());
  ::setenv("QUORVEL_SERVICE_URL", "", 1);  // empty: as if unset
  // An empty value is a success holding nullopt, the same answer as an unset variable, not an
  // error.
  const auto unset = zembro_lib::context::service_override();
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset.value(), std::nullopt);
  ::unsetenv("QUORVEL_SERVICE_URL");
}

}  // namespace
