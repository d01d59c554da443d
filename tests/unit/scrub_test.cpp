#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/crash/envelope.h"
#include "framework/crash/scrub.h"

namespace sentry = framework::sentry;
using nlohmann::json;

namespace {

// Shaped as the service hands them out: 43 characters of base64url.
const std::string kCode = "Zk3q_8vT-0aLxW2mN9pR4sYb7cD1eF6gH5jK3lM8nQz";
const std::string kAccess = "aT7_xQ2-vB9nM4kL1pZ8wR3sD6fG0hJ5yU2iO7eC4tA";
const std::string kRefresh = "rF4_kP9-mN2bV7cX1zL8qW3eR6tY0uI5oA2sD7fG4hJ";
const std::string kApi = "http://127.0.0.1:8787/v1";

// Knows the two tokens, as the core's does once the pages stored them.
struct ScrubberWithTokens : sentry::Scrubber {
  ScrubberWithTokens() {
    keep_out(kAccess);
    keep_out(kRefresh);
  }
};

struct Case {
  const char* name;
  json in;
  json out;
};

// Each holds the sign-in code or a token in a path, a query, a header or a
// text, in the shapes reports carry them.
std::vector<Case> cases() {
  const std::string F = "[Filtered]";
  return {
      {"breadcrumb: the sign-in code in a request's path",
       {{"category", "xhr"}, {"data", {{"method", "GET"}, {"url", kApi + "/oauth-codes/" + kCode}, {"status_code", 200}}}},
       {{"category", "xhr"}, {"data", {{"method", "GET"}, {"url", kApi + "/oauth-codes/" + F}, {"status_code", 200}}}}},
      {"breadcrumb: the code in the sign-in page's query, other values kept",
       {{"category", "navigation"}, {"data", {{"to", "http://127.0.0.1:8787/oauth/desktop?code=" + kCode + "&theme=dark"}}}},
       {{"category", "navigation"}, {"data", {{"to", "http://127.0.0.1:8787/oauth/desktop?code=" + F + "&theme=dark"}}}}},
      {"breadcrumb: a page's console line with a token in it",
       {{"category", "console"}, {"message", "stored " + kAccess + " for later"}, {"data", {{"arguments", {"stored", kAccess}}}}},
       {{"category", "console"}, {"message", "stored " + F + " for later"}, {"data", {{"arguments", {"stored", F}}}}}},
      {"breadcrumb: tokens in a query and the code address-encoded inside one",
       {{"category", "fetch"},
        {"data", {{"url", kApi + "/user?access_token=" + kAccess + "&refresh_token=" + kRefresh + "&token=t0ps3cr3t&lang=en"},
                  {"from", "/login?next=%2Fv1%2Foauth-codes%2F" + kCode}}}},
       {{"category", "fetch"},
        {"data", {{"url", kApi + "/user?access_token=" + F + "&refresh_token=" + F + "&token=" + F + "&lang=en"},
                  {"from", "/login?next=%2Fv1%2Foauth-codes%2F" + F}}}}},
      {"span: the code in its description, full address, path and query",
       {{"op", "http.client"},
        {"description", "GET " + kApi + "/oauth-codes/" + kCode},
        {"data", {{"url.full", kApi + "/oauth-codes/" + kCode + "?poll=1"}, {"url", "/v1/oauth-codes/" + kCode},
                  {"http.query", "?code=" + kCode}, {"server.address", "127.0.0.1"}, {"http.response.status_code", 200}}}},
       {{"op", "http.client"},
        {"description", "GET " + kApi + "/oauth-codes/" + F},
        {"data", {{"url.full", kApi + "/oauth-codes/" + F + "?poll=1"}, {"url", "/v1/oauth-codes/" + F},
                  {"http.query", "?code=" + F}, {"server.address", "127.0.0.1"}, {"http.response.status_code", 200}}}}},
      {"span: attributes as the pages stream them keep their shape",
       {{"attributes", {{"url.full", {{"value", kApi + "/oauth-codes/" + kCode}, {"type", "string"}}},
                        {"http.request.header.authorization", {{"value", "Bearer " + kAccess}, {"type", "string"}}},
                        {"http.response.status_code", {{"value", 200}, {"type", "integer"}}}}}},
       {{"attributes", {{"url.full", {{"value", kApi + "/oauth-codes/" + F}, {"type", "string"}}},
                        {"http.request.header.authorization", {{"value", F}, {"type", "string"}}},
                        {"http.response.status_code", {{"value", 200}, {"type", "integer"}}}}}}},
      {"event: the request's headers, by name whatever their case, and its address",
       {{"request", {{"url", kApi + "/workspaces?access_token=" + kAccess},
                     {"headers", {{"authorization", "Bearer " + kAccess}, {"Cookie", "sid=1; theme=dark"},
                                  {"Accept", "application/json"}, {"X-WorkspaceId", "w-17"}}},
                     {"cookies", {{"session", "abc"}}}}}},
       {{"request", {{"url", kApi + "/workspaces?access_token=" + F},
                     {"headers", {{"authorization", F}, {"Cookie", F}, {"Accept", "application/json"}, {"X-WorkspaceId", "w-17"}}},
                     {"cookies", F}}}}},
      {"event: headers as name and value pairs",
       {{"request", {{"headers", json::array({json::array({"Authorization", "Basic dXNlcjpwYXNz"}), json::array({"Accept", "*/*"})})}}}},
       {{"request", {{"headers", json::array({json::array({"Authorization", F}), json::array({"Accept", "*/*"})})}}}}},
      {"event: an error's text with the code's address and a header line",
       {{"exception", {{"values", {{{"type", "HttpErrorResponse"},
                                    {"value", "Http failure response for " + kApi + "/oauth-codes/" + kCode + ": 404 Not Found"}}}}}},
        {"message", {{"formatted", "sent\nAuthorization: Bearer " + kAccess + "\nAccept: */*"}}}},
       {{"exception", {{"values", {{{"type", "HttpErrorResponse"},
                                    {"value", "Http failure response for " + kApi + "/oauth-codes/" + F + ": 404 Not Found"}}}}}},
        {"message", {{"formatted", "sent\nAuthorization: " + F + "\nAccept: */*"}}}}},
      {"event: tokens under their own names, and a body printed as JSON text",
       {{"extra", {{"accessToken", kAccess}, {"refresh_token", kRefresh}, {"client_secret", "shh-1234"}, {"expires_in", 3600},
                   {"body", "{\"accessToken\": \"" + kAccess + "\", \"refreshToken\":\"not-kept-9876\", \"expiresIn\": 3600}"}}}},
       {{"extra", {{"accessToken", F}, {"refresh_token", F}, {"client_secret", F}, {"expires_in", 3600},
                   {"body", "{\"accessToken\": \"" + F + "\", \"refreshToken\":\"" + F + "\", \"expiresIn\": 3600}"}}}}},
      {"a store's signed address keeps all but its credential and signature",
       {{"url", "https://store.example/b/7.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20261217&"
                "X-Amz-Expires=900&X-Amz-Signature=9f86d081884c7d65"},
        {"other", "https://uploader:pa55w0rd@store.example/b"}},
       {{"url", "https://store.example/b/7.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" + F +
                "&X-Amz-Expires=900&X-Amz-Signature=" + F},
        {"other", "https://uploader:" + F + "@store.example/b"}}},
  };
}

TEST(Scrubber, TakesTheSignInCodeAndTokensOutWhereverReportsCarryThem) {
  const ScrubberWithTokens scrubber;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    json value = c.in;
    EXPECT_TRUE(scrubber.scrub_json(value));
    EXPECT_EQ(value, c.out) << value.dump(2);
    const std::string text = value.dump();
    for (const auto& secret : {kCode, kAccess, kRefresh}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Scrubbed once is scrubbed: a second pass changes nothing.
    EXPECT_FALSE(scrubber.scrub_json(value));
    EXPECT_EQ(value, c.out);
  }
}

TEST(Scrubber, LeavesWhatIsNoSecret) {
  const ScrubberWithTokens scrubber;
  const json kept = {
      {"category", "xhr"},
      {"data", {{"url", kApi + "/workspaces/w1/zarns?page=2&code_style=dark"}, {"status_code", 201}, {"method", "POST"}}},
      {"message", "the credential store cannot be used (no Secret Service); the sign-in tokens are kept in memory"},
      {"headers", {{"Idempotency-Key", "k-5f2a"}, {"Content-Type", "image/webp"}, {"X-WorkspaceId", "w-17"}}},
      {"log", "[clicked] Clicked (500, 350) at 12:04:33, exit code=0, Basic steps: 3"},
      {"mechanism", {{"type", "signalhandler"}, {"meta", {{"signal", {{"number", 11}, {"code", 0}}}}}}},
      {"flags", {{"token", nullptr}, {"session", false}}},
      {"author", "Zoë"},
  };
  json value = kept;
  EXPECT_FALSE(scrubber.scrub_json(value)) << value.dump(2);
  EXPECT_EQ(value, kept);
}

TEST(Scrubber, KnownTokensGoAlsoAddressEncodedAndShortValuesAreNoSecrets) {
  sentry::Scrubber scrubber;
  scrubber.keep_out("ab/cd+ef==gh12");
  scrubber.keep_out("short");  // would match ordinary words
  std::string text = "raw ab/cd+ef==gh12 and in a query ?x=ab%2Fcd%2Bef%3D%3Dgh12 and short words";
  EXPECT_TRUE(scrubber.scrub_text(text));
  EXPECT_EQ(text, "raw [Filtered] and in a query ?x=[Filtered] and short words");
}

TEST(Scrubber, NamesSecretsByTheirKeys) {
  for (const char* key : {"token", "access_token", "refresh_token", "accessToken", "Authorization", "Proxy-Authorization",
                          "Cookie", "Set-Cookie", "X-Amz-Signature", "X-Amz-Security-Token", "X-Goog-Credential",
                          "client_secret", "password", "passwd", "api_key", "apiKey", "PHPSESSID", "session", "csrf_token",
                          "sig", "http.request.header.authorization"})
    EXPECT_TRUE(sentry::names_secret(key)) << key;
  for (const char* key : {"code", "status_code", "url", "author", "oauth_provider", "Idempotency-Key", "public_key",
                          "description", "transaction", "breadcrumbs", "signal", "design", "position", "key"})
    EXPECT_FALSE(sentry::names_secret(key)) << key;
}

TEST(Scrubber, AForwardedPageEnvelopeIsScrubbedInEveryPart) {
  const ScrubberWithTokens scrubber;
  sentry::Envelope envelope;
  envelope.header = {{"event_id", "9ec79c33ec9942ab8353589fcb2e04dc"},
                     {"trace", {{"transaction", "/v1/oauth-codes/" + kCode}, {"public_key", "00000000"}}}};
  const json event = {{"breadcrumbs", {{"values", {{{"category", "xhr"}, {"data", {{"url", kApi + "/oauth-codes/" + kCode}}}}}}}},
                      {"request", {{"headers", {{"Authorization", "Bearer " + kAccess}}}}}};
  const json transaction = {{"type", "transaction"},
                            {"spans", {{{"description", "GET " + kApi + "/oauth-codes/" + kCode},
                                        {"data", {{"url.full", kApi + "/auth/refresh?refresh_token=" + kRefresh}}}}}}};
  envelope.items.push_back({{{"type", "event"}}, event.dump()});
  envelope.items.push_back({{{"type", "transaction"}}, transaction.dump()});
  envelope.items.push_back({{{"type", "attachment"}, {"filename", "note " + kAccess + ".txt"}}, "log\n" + kRefresh + "\n\x01\xff"});
  envelope.items.push_back({{{"type", "client_report"}}, R"({"discarded_events":[{"reason":"x","quantity":1}]})"});

  EXPECT_TRUE(scrubber.scrub_envelope(envelope));
  const std::string sent = sentry::serialize(envelope);
  for (const auto& secret : {kCode, kAccess, kRefresh}) EXPECT_EQ(sent.find(secret), std::string::npos) << sent;
  const auto parsed = sentry::parse_envelope(sent);
  ASSERT_EQ(parsed.items.size(), 4u);
  EXPECT_EQ(parsed.header["trace"]["transaction"], "/v1/oauth-codes/[Filtered]");
  EXPECT_EQ(parsed.header["trace"]["public_key"], "00000000");
  EXPECT_EQ(json::parse(parsed.items[0].payload)["request"]["headers"]["Authorization"], "[Filtered]");
  EXPECT_EQ(json::parse(parsed.items[1].payload)["spans"][0]["data"]["url.full"], kApi + "/auth/refresh?refresh_token=[Filtered]");
  EXPECT_EQ(parsed.items[2].header["filename"], "note [Filtered].txt");
  EXPECT_EQ(parsed.items[2].payload, "log\n[Filtered]\n\x01\xff");
  EXPECT_EQ(parsed.items[3].payload, R"({"discarded_events":[{"reason":"x","quantity":1}]})") << "untouched: nothing in it";
}

}  // namespace
