/*
 * Checks the test asset table. Its five stored paths must be found only by exact key. Its single
 * top-level script digest must have the CSP hash form. answer_request must map request paths to
 * stored bytes and a content type, falling back to the entry page.
 */
#include <string>

#include <gtest/gtest.h>

#include "framework/assets/table.h"

const framework::AssetTable& quorvel_test_assets();

namespace {

// Copies the bytes into a string so that a failing EXPECT_EQ prints readable text.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetTable, EveryStoredKeyIsFoundAndOthersAreNot) {
  const auto& table = quorvel_test_assets();
  ASSERT_EQ(table.paths().size(), 5u);
  for (auto key : table.paths()) EXPECT_TRUE(table.get(key).has_value()) << key;
  // Lookups are exact. A missing leading slash, a shorter extension, a trailing slash, an avatar
  // that is not stored and the empty key all miss.
  for (const char* key : {"index.html", "/index.htm", "/main-TEST.js/", "/assets/images/avatars/2.png", ""})
    EXPECT_FALSE(table.get(key).has_value()) << key;
  EXPECT_EQ(text(*table.get("/assets/i18n/en.json")), "{}\n");
}

TEST(AssetTable, ScriptDigestsCoverTopLevelScripts) {
  const auto& table = quorvel_test_assets();
  ASSERT_EQ(table.global_script_digests.size(), 1u);
  const auto digest = table.global_script_digests[0];
  // The expected length is 53: "'sha256-" is 8 characters, 32 SHA-256 bytes give 44 Base64
  // characters ending in one '=', and the closing quote adds 1.
  EXPECT_EQ(digest.size(), 53u);
  EXPECT_TRUE(digest.starts_with("'sha256-"));
  EXPECT_TRUE(digest.ends_with("='"));
}

struct RequestCase {
  const char* path;
  const char* served;  // key whose bytes come back
  const char* mime;
};

class AssetRequest : public testing::TestWithParam<RequestCase> {};

// Each case names the key whose bytes the answer must carry, so a fallback is checked by its
// content as well as its content type.
TEST_P(AssetRequest, AnswersWithFallbacksAndContentType) {
  const auto& table = quorvel_test_assets();
  const auto& c = GetParam();
  const auto answer = framework::answer_request(table, c.path);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(text(answer->bytes), text(*table.get(c.served)));
  EXPECT_EQ(answer->mime_type, c.mime);
}

// Percent escapes are decoded before lookup, so %20 becomes a space. Paths that are empty, bare or
// unknown, and the undecodable "/%ZZ%", all receive /index.html.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetRequest,
    testing::Values(RequestCase{"", "/index.html", "text/html"}, RequestCase{"/", "/index.html", "text/html"},
                    RequestCase{"/about", "/index.html", "text/html"},
                    RequestCase{"/permissions-settings/", "/index.html", "text/html"},
                    RequestCase{"/main-TEST.js", "/main-TEST.js", "text/javascript"},
                    RequestCase{"/assets/images/Groupe%201006.svg", "/assets/images/Groupe 1006.svg", "image/svg+xml"},
                    RequestCase{"/assets/images/avatars/1.png", "/assets/images/avatars/1.png", "image/png"},
                    // A missing avatar falls back to the entry page, sent as HTML.
                    RequestCase{"/assets/images/avatars/28.png", "/index.html", "text/html"},
                    RequestCase{"/assets/i18n/en.json", "/assets/i18n/en.json", "application/json"},
                    RequestCase{"/%ZZ%", "/index.html", "text/html"}));

}  // namespace
