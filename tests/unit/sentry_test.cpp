#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include <nlohmann/json.hpp>

#include "framework/crash/native_crash.h"
#include "framework/crash/sentry.h"
#include "framework/crash/transport.h"
#include "framework/log.h"
#include "framework/crash/breadcrumb_file.h"
#include "framework/crash/envelope.h"
#include "support/http_receiver.h"
#include "unit/scoped_env.h"

namespace sentry = framework::sentry;
using nlohmann::json;
using namespace std::chrono_literals;
using test_support::HttpReceiver;

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kRelease = "Quorvel@0.5.4";

std::string dsn_for(int port) { return std::string("http://") + kKey + "@127.0.0.1:" + std::to_string(port) + "/42"; }

sentry::Options options_for(int port) {
  sentry::Options options;
  options.dsn = dsn_for(port);
  options.release = kRelease;
  return options;
}

// How many of this process's threads carry `name`.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

// A port that refuses connections: a receiver that has been stopped.
int closed_port() {
  HttpReceiver receiver;
  receiver.stop();
  return receiver.port();
}

using test_support::LogCapture;

struct ParsedEnvelope {
  json header;
  json item_header;
  std::string payload;
};

// Reads an envelope of one item strictly by its declared length: the header
// line, the item header line, exactly `length` payload bytes and a newline.
ParsedEnvelope parse_single_item(const std::string& body) {
  ParsedEnvelope parsed;
  const auto first = body.find('\n');
  const auto second = body.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos) << body;
  parsed.header = json::parse(body.substr(0, first));
  parsed.item_header = json::parse(body.substr(first + 1, second - first - 1));
  const auto length = parsed.item_header.at("length").get<std::size_t>();
  parsed.payload = body.substr(second + 1, length);
  EXPECT_EQ(body.size(), second + 1 + length + 1) << "one item and a final newline";
  EXPECT_EQ(body.back(), '\n');
  return parsed;
}

bool is_hex32(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sentry-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// ---- project address ----

struct DsnCase {
  std::string text;
  std::string url;    // expected envelope URL; empty: rejected
  std::string error;  // part of the rejection message
};

// As the service's own clients read them: any public key, an old secret key
// after it, a path before the project id, no regard for a query.
std::vector<DsnCase> dsn_cases() {
  const std::string key = kKey;
  return {
      {"https://" + key + "@o1.ingest.sentry.io/123", "https://o1.ingest.sentry.io/api/123/envelope/", ""},
      {"http://" + key + "@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/", ""},
      {"https://0123456789ABCDEF0123456789ABCDEF@sentry.example.com/55/", "https://sentry.example.com/api/55/envelope/", ""},
      {"https://" + key + "@[::1]:8080/9", "https://[::1]:8080/api/9/envelope/", ""},
      {"http://publickey@host/42", "http://host/api/42/envelope/", ""},
      {"HTTPS://" + key.substr(1) + "@host/1", "https://host/api/1/envelope/", ""},
      {"https://" + key + "0@host/1", "https://host/api/1/envelope/", ""},
      {"https://" + std::string(32, 'g') + "@host/1", "https://host/api/1/envelope/", ""},
      {"https://" + key + ":secret@host/1", "https://host/api/1/envelope/", ""},
      {"https://" + key + "@host/prefix/12", "https://host/prefix/api/12/envelope/", ""},
      {"https://" + key + "@host:9000/a/b/12", "https://host:9000/a/b/api/12/envelope/", ""},
      {"https://" + key + "@host/12?x=1", "https://host/api/12/envelope/", ""},
      {"", "", "not a URL"},
      {"o1.ingest.sentry.io/123", "", "not a URL"},
      {"ftp://" + key + "@host/1", "", "scheme"},
      {"https://host/1", "", "public key"},
      {"https://@host/1", "", "no public key"},
      {"https://:secret@host/1", "", "no public key"},
      {"https://pub key@host/1", "", "characters no key has"},
      {"https://pub,sentry_key=x@host/1", "", "characters no key has"},
      {"https://" + key + "@host/abc", "", "project id must be a number"},
      {"https://" + key + "@host/", "", "project id must be a number"},
      {"https://" + key + "@host/12/x", "", "project id must be a number"},
      {"https://" + key + "@host", "", "no project id"},
      {"https://" + key + "@/1", "", "no host"},
      {"https://" + key + "@ho st/1", "", "host"},
      {"https://" + key + "@host:0/1", "", "port"},
      {"https://" + key + "@host:99999/1", "", "port"},
      {"https://" + key + "@host:http/1", "", "port"},
  };
}

TEST(SentryDsn, ParsesValidAddressesAndSaysWhyOthersAreRejected) {
  for (const auto& c : dsn_cases()) {
    SCOPED_TRACE(c.text);
    if (!c.url.empty()) {
      const auto dsn = sentry::parse_dsn(c.text);
      EXPECT_EQ(dsn.envelope_url(), c.url);
      EXPECT_FALSE(dsn.public_key.empty());
      continue;
    }
    try {
      sentry::parse_dsn(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      EXPECT_EQ(message.find(kKey), std::string::npos) << "the key leaked: " << message;
    }
  }
}

TEST(SentryDsn, InitLogsOnceWhyReportingIsOffAndNeverTheKey) {
  struct Case {
    std::string dsn;
    bool enabled;
    std::string line;  // start of the one log line
    bool warning;      // at Warning level: a DSN set that cannot be used
  };
  const std::vector<Case> cases = {
      {"", false, "error reporting is off: no DSN set", false},
      {std::string("https://") + kKey + "@host/abc", false, "error reporting is off: the DSN cannot be used: the project id", true},
      {"https://:0123456789abcdef@host/1", false, "error reporting is off: the DSN cannot be used: no public key", true},
      {dsn_for(closed_port()), true, "error reporting is on for project 42", false},
      {"http://0123456789abcdef@127.0.0.1:1/42", true, "error reporting is on for project 42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    for (const int level : {1, 4}) {
      LogCapture capture(level);
      sentry::Client client;
      sentry::Options options;
      options.dsn = c.dsn;
      client.init(options);
      EXPECT_EQ(client.enabled(), c.enabled);
      const auto lines = capture.lines();
      if (level == 4 && !c.warning) {
        EXPECT_TRUE(lines.empty()) << lines.front();
      } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
      }
      client.capture_message("nothing to see");
      client.close(0ms);
      for (const auto& line : capture.lines()) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
    }
  }
}

TEST(SentryDsn, AnOldSecretKeyGoesIntoTheAuthHeaderAndTheEnvironmentNamesTheDsnWhenTheBuildHasNone) {
  const auto dsn = sentry::parse_dsn("https://pub:sec@host/3");
  EXPECT_EQ(dsn.auth_header("quorvel/0.5.4"), "Sentry sentry_version=7, sentry_key=pub, sentry_secret=sec, sentry_client=quorvel/0.5.4");
  EXPECT_EQ(sentry::parse_dsn("https://pub@host/3").auth_header("c/1"), "Sentry sentry_version=7, sentry_key=pub, sentry_client=c/1");

  ScopedEnv env;
  env.set("SENTRY_DSN", "http://fromenv@127.0.0.1:9/1");
  EXPECT_EQ(sentry::dsn_setting(""), "http://fromenv@127.0.0.1:9/1");
  EXPECT_EQ(sentry::dsn_setting("https://built@host/2"), "https://built@host/2");
  env.set("SENTRY_DSN", std::nullopt);
  EXPECT_EQ(sentry::dsn_setting(""), "");
}

// ---- events ----

TEST(SentryClient, EventArrivesWithAuthReleaseAndTheNewestBreadcrumbs) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  ASSERT_TRUE(client.enabled());
  for (int i = 0; i < 105; ++i) client.add_breadcrumb({{"category", "test"}, {"message", "crumb " + std::to_string(i)}});

  const std::string id = client.capture_message("hello", "warning");
  EXPECT_TRUE(is_hex32(id)) << id;
  ASSERT_TRUE(receiver.wait_for(1));

  const auto request = receiver.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_EQ(request.header("x-sentry-auth"),
            std::string("Sentry sentry_version=7, sentry_key=") + kKey + ", sentry_client=quorvel/0.5.4");
  EXPECT_EQ(request.header("content-type"), "application/x-sentry-envelope");

  const auto envelope = parse_single_item(request.body);
  EXPECT_EQ(envelope.header.at("event_id"), id);
  EXPECT_FALSE(envelope.header.contains("dsn"));
  EXPECT_EQ(envelope.item_header.at("type"), "event");
  const json event = json::parse(envelope.payload);
  EXPECT_EQ(event.at("event_id"), id);
  EXPECT_EQ(event.at("release"), kRelease);
  EXPECT_EQ(event.at("platform"), "native");
  EXPECT_EQ(event.at("level"), "warning");
  EXPECT_EQ(event.at("message").at("formatted"), "hello");
  EXPECT_TRUE(event.at("timestamp").get<std::string>().ends_with("Z"));

  const auto& crumbs = event.at("breadcrumbs").at("values");
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().at("message"), "crumb 5");
  EXPECT_EQ(crumbs.back().at("message"), "crumb 104");
  EXPECT_TRUE(crumbs.back().contains("timestamp"));
}

TEST(SentryClient, SampledOutEventsAreNotSentButPageEnvelopesAre) {
  HttpReceiver receiver;
  sentry::Client client;
  auto options = options_for(receiver.port());
  options.sample_rate = 0.0;
  client.init(options);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.capture_message("dropped"), "");
  client.send_envelope("{}\n");
  ASSERT_TRUE(client.flush(10s));
  ASSERT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(receiver.requests()[0].body, "{}\n");
}

TEST(SentryClient, CaptureEventKeepsItsOwnFieldsAndRejectsNonObjects) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  const std::string id = client.capture_event({{"level", "fatal"}, {"logger", "zembro_lib"}, {"release", "Other@1.0"}});
  ASSERT_TRUE(receiver.wait_for(1));
  const json event = json::parse(parse_single_item(receiver.requests()[0].body).payload);
  EXPECT_EQ(event.at("event_id"), id);
  EXPECT_EQ(event.at("level"), "fatal");
  EXPECT_EQ(event.at("logger"), "zembro_lib");
  EXPECT_EQ(event.at("release"), "Other@1.0");
  EXPECT_THROW(client.capture_event(json::array()), std::invalid_argument);
  EXPECT_THROW(client.add_breadcrumb("text"), std::invalid_argument);
}

// ---- flushing ----

TEST(SentryFlush, WaitsForEveryQueuedSend) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  for (int i = 0; i < 20; ++i) client.capture_message("event " + std::to_string(i));
  ASSERT_TRUE(client.flush(20s));
  EXPECT_EQ(receiver.requests().size(), 20u);
}

TEST(SentryFlush, GuardSendsPendingEventsAndSwitchesReportingOff) {
  HttpReceiver receiver;
  sentry::Client client;
  {
    sentry::Guard guard(client, 20s);
    client.init(options_for(receiver.port()));
    for (int i = 0; i < 5; ++i) client.capture_message("event");
  }
  EXPECT_EQ(receiver.requests().size(), 5u);
  EXPECT_FALSE(client.enabled());
  EXPECT_EQ(client.capture_message("after"), "");
}

TEST(SentryFlush, GivesUpAfterTheTimeoutWhenTheServiceNeverAnswers) {
  HttpReceiver silent(0);
  const auto start = std::chrono::steady_clock::now();
  {
    sentry::Client client;
    client.init(options_for(silent.port()));
    client.capture_message("stuck");
    ASSERT_TRUE(silent.wait_for(1));
    EXPECT_FALSE(client.flush(300ms));
    sentry::Guard guard(client, 300ms);
  }  // neither the guard nor the client waits for the stuck send
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  // It was cut off and its thread has ended: none is left to run while the
  // process exits.
  EXPECT_EQ(threads_named(sentry::kSenderThreadName), 0);
}

// ---- the pages' bridge ----

// Envelopes with nothing to scrub or fill in.
TEST(SentryPageBridge, EnvelopesPassThroughAsTheyCame) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));

  const std::string transaction =
      "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"sent_at\":\"2024-05-01T12:00:00.000Z\"}\n"
      "{\"type\":\"transaction\"}\n{\"type\":\"transaction\",\"transaction\":\"/main\","
      "\"release\":\"Quorvel@0.5.4\",\"environment\":\"production\"}\n";
  std::string binary = "{}\n{\"type\":\"attachment\",\"length\":4}\n";
  binary += std::string("\xff\x00\n\x80", 4);
  binary += "\n";
  json bytes = json::array();
  for (unsigned char c : binary) bytes.push_back(c);

  EXPECT_TRUE(sentry::handle_page_command(client, "envelope", {{"envelope", transaction}}).is_null());
  ASSERT_TRUE(client.flush(10s));
  EXPECT_TRUE(sentry::handle_page_command(client, "envelope", {{"envelope", bytes}}).is_null());
  ASSERT_TRUE(client.flush(10s));

  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, transaction);
  EXPECT_EQ(requests[1].body, binary);
  EXPECT_NE(requests[1].header("x-sentry-auth").find("sentry_key=" + std::string(kKey)), std::string::npos);
}

TEST(SentryPageBridge, ThePagesPlaceholderAddressIsDroppedFromTheHeader) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  const std::string item = R"({"type":"transaction","transaction":"/main","release":"Quorvel@0.5.4","environment":"production"})";
  const std::string envelope =
      R"({"event_id":"9ec79c33ec9942ab8353589fcb2e04dc","dsn":"https://public@placeholder.invalid/0","sent_at":"2024-05-01T12:00:00.000Z"})"
      "\n{\"type\":\"transaction\"}\n" + item + "\n";
  sentry::handle_page_command(client, "envelope", {{"envelope", envelope}});
  ASSERT_TRUE(receiver.wait_for(1));

  const auto parsed = parse_single_item(receiver.requests()[0].body);
  EXPECT_EQ(parsed.header, json::parse(R"({"event_id":"9ec79c33ec9942ab8353589fcb2e04dc","sent_at":"2024-05-01T12:00:00.000Z"})"));
  EXPECT_EQ(parsed.item_header.at("type"), "transaction");
  EXPECT_EQ(parsed.payload, item);
}

TEST(SentryPageBridge, PageEventsGetTheBreadcrumbsThePagesHandedOver) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  sentry::handle_page_command(client, "breadcrumb",
                              {{"breadcrumb", {{"category", "navigation"}, {"data", {{"to", "/login"}}}, {"timestamp", 1700000000.5}}}});
  // Those a page gathered come in one call, in their order.
  sentry::handle_page_command(client, "breadcrumb",
                              {{"breadcrumbs", {{{"category", "console"}, {"message", "a"}}, {{"category", "xhr"}}}}});

  const json page_event = {{"event_id", "9ec79c33ec9942ab8353589fcb2e04dc"}, {"platform", "javascript"}, {"breadcrumbs", json::array()}};
  const std::string envelope = "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\"}\n{\"type\":\"event\"}\n" + page_event.dump() + "\n";
  sentry::handle_page_command(client, "envelope", {{"envelope", envelope}});
  ASSERT_TRUE(receiver.wait_for(1));

  const auto parsed = parse_single_item(receiver.requests()[0].body);
  EXPECT_EQ(parsed.header.at("event_id"), "9ec79c33ec9942ab8353589fcb2e04dc");
  const json event = json::parse(parsed.payload);
  EXPECT_EQ(event.at("platform"), "javascript");
  const auto& crumbs = event.at("breadcrumbs").at("values");
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0].at("category"), "navigation");
  EXPECT_EQ(crumbs[0].at("timestamp"), 1700000000.5);
  EXPECT_EQ(crumbs[1].at("message"), "a");
  EXPECT_EQ(crumbs[2].at("category"), "xhr");
}

TEST(SentryPageBridge, PageEventsAndTransactionsCarryTheCoreReleaseAndEnvironment) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  const json event = {{"event_id", "9ec79c33ec9942ab8353589fcb2e04dc"}, {"platform", "javascript"}, {"release", ""}};
  const json transaction = {{"type", "transaction"}, {"transaction", "/login"}, {"environment", nullptr}};
  // Spans as the pages' client streams them, each with its attributes.
  const json spans = {{"version", 2},
                      {"items", {{{"name", "Router"}, {"attributes", {{"sentry.environment", {{"value", "production"}, {"type", "string"}}}}}},
                                 {{"name", "GET"}}}}};
  const std::string envelope = "{\"trace\":{\"trace_id\":\"4839888712804c348a57a4113c8ed790\"}}\n{\"type\":\"event\"}\n" +
                               event.dump() + "\n{\"type\":\"transaction\"}\n" + transaction.dump() +
                               "\n{\"type\":\"span\",\"item_count\":2}\n" + spans.dump() +
                               "\n{\"type\":\"client_report\"}\n{\"discarded_events\":[]}\n";
  sentry::handle_page_command(client, "envelope", {{"envelope", envelope}});
  ASSERT_TRUE(receiver.wait_for(1));

  const auto sent = sentry::parse_envelope(receiver.requests()[0].body);
  EXPECT_EQ(sent.header.at("trace").at("release"), kRelease);
  ASSERT_EQ(sent.items.size(), 4u);
  for (std::size_t i : {0u, 1u}) {
    const json item = json::parse(sent.items[i].payload);
    EXPECT_EQ(item.at("release"), kRelease) << item;
    EXPECT_EQ(item.at("environment"), "production") << item;
  }
  EXPECT_EQ(json::parse(sent.items[1].payload).at("transaction"), "/login");
  const json span_item = json::parse(sent.items[2].payload);  // outlives the loop over its items
  for (const auto& span : span_item.at("items")) {
    EXPECT_EQ(span.at("attributes").at("sentry.release"), json({{"value", kRelease}, {"type", "string"}})) << span;
    EXPECT_EQ(span.at("attributes").at("sentry.environment").at("value"), "production") << span;
  }
  EXPECT_EQ(sent.items[3].payload, "{\"discarded_events\":[]}") << "no event: left alone";
}

// One scrubber for every way out: the client's own events, the pages'
// breadcrumbs and envelopes, and what is kept for a crash.
TEST(SentryPageBridge, NothingSentCarriesTheSignInCodeOrATokenKnownToTheCore) {
  const std::string code = "Zk3q_8vT-0aLxW2mN9pR4sYb7cD1eF6gH5jK3lM8nQz";
  const std::string token = "aT7_xQ2-vB9nM4kL1pZ8wR3sD6fG0hJ5yU2iO7eC4tA";
  const std::string api = "http://127.0.0.1:8787/v1";
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  client.keep_out_of_reports(token);

  sentry::handle_page_command(client, "breadcrumb",
                              {{"breadcrumbs", {{{"category", "xhr"}, {"data", {{"method", "GET"}, {"url", api + "/oauth-codes/" + code}}}},
                                                {{"category", "console"}, {"message", "token " + token}}}}});
  client.add_breadcrumb({{"category", "log"}, {"message", "opened http://127.0.0.1:8787/oauth/desktop?code=" + code}});
  for (const auto& crumb : client.breadcrumbs()) {
    const std::string kept = crumb.dump();
    EXPECT_EQ(kept.find(code), std::string::npos) << kept;
    EXPECT_EQ(kept.find(token), std::string::npos) << kept;
  }
  EXPECT_EQ(client.breadcrumbs()[0]["data"]["url"], api + "/oauth-codes/[Filtered]");
  EXPECT_EQ(client.breadcrumbs()[0]["data"]["method"], "GET");

  const json page_event = {{"request", {{"url", api + "/user"}, {"headers", {{"Authorization", "Bearer " + token}}}}},
                           {"exception", {{"values", {{{"value", "Http failure response for " + api + "/oauth-codes/" + code + ": 404"}}}}}}};
  const json page_transaction = {{"type", "transaction"},
                                 {"spans", {{{"description", "GET " + api + "/oauth-codes/" + code},
                                             {"data", {{"url.full", api + "/oauth-codes/" + code}, {"http.query", "?code=" + code}}}}}}};
  sentry::handle_page_command(client, "envelope",
                              {{"envelope", "{}\n{\"type\":\"event\"}\n" + page_event.dump() + "\n{\"type\":\"transaction\"}\n" +
                                                page_transaction.dump() + "\n"}});
  client.send_envelope("{}\n{\"type\":\"attachment\",\"length\":48}\n" + token + "\x01\x02\x03\x04\x05\n");
  client.capture_message("refresh with " + token + " failed");
  ASSERT_TRUE(client.flush(10s));

  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.body.find(code), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find(token), std::string::npos) << request.body;
  }
  const auto page = sentry::parse_envelope(requests[0].body);
  const json event = json::parse(page.items[0].payload);
  EXPECT_EQ(event["request"]["headers"]["Authorization"], "[Filtered]");
  EXPECT_EQ(event["request"]["url"], api + "/user");
  EXPECT_EQ(event["breadcrumbs"]["values"][0]["data"]["url"], api + "/oauth-codes/[Filtered]");
  EXPECT_EQ(json::parse(page.items[1].payload)["spans"][0]["data"]["http.query"], "?code=[Filtered]");
  EXPECT_EQ(sentry::parse_envelope(requests[1].body).items[0].payload, "[Filtered]\x01\x02\x03\x04\x05");
  EXPECT_EQ(json::parse(parse_single_item(requests[2].body).payload)["message"]["formatted"], "refresh with [Filtered] failed");
}

TEST(SentryPageBridge, BadArgumentsAreRejectedAndNothingIsSent) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));
  const std::vector<std::pair<std::string, json>> calls = {
      {"envelope", json::object()},
      {"envelope", json::array()},
      {"envelope", {{"envelope", 5}}},
      {"envelope", {{"envelope", {1, 256}}}},
      {"envelope", {{"envelope", {1, -1}}}},
      {"envelope", {{"envelope", {"a"}}}},
      {"envelope", {{"envelope", ""}}},
      {"envelope", {{"envelope", "not json\n"}}},
      {"envelope", {{"envelope", "{}\n{\"length\":2}\nab\n"}}},
      {"envelope", {{"envelope", "{}\n{\"type\":\"event\",\"length\":99}\n{}\n"}}},
      {"breadcrumb", json::object()},
      {"breadcrumb", {{"breadcrumb", "clicked"}}},
      {"breadcrumb", {{"breadcrumbs", {{"message", "m"}}}}},
      {"breadcrumb", {{"breadcrumbs", {{{"message", "kept?"}}, "clicked"}}}},
      {"capture", {{"message", "x"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command + " " + args.dump());
    EXPECT_THROW(sentry::handle_page_command(client, command, args), std::invalid_argument);
  }
  EXPECT_TRUE(sentry::is_page_command("envelope"));
  EXPECT_FALSE(sentry::is_page_command("capture"));
  ASSERT_TRUE(client.flush(10s));
  EXPECT_TRUE(receiver.requests().empty());
  EXPECT_TRUE(client.breadcrumbs().empty());
}

TEST(SentryPageBridge, WithReportingOffCommandsAnswerNullAndSendNothing) {
  sentry::Client client;
  client.init({});
  EXPECT_TRUE(sentry::handle_page_command(client, "envelope", {{"envelope", "{}\n"}}).is_null());
  EXPECT_TRUE(sentry::handle_page_command(client, "breadcrumb", {{"breadcrumb", {{"message", "m"}}}}).is_null());
  EXPECT_TRUE(client.flush(1s));
}

// ---- native crashes ----

void raise_segv() { ::raise(SIGSEGV); }
void write_through_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}
int recurse(int depth) {
  if (depth == -1) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];  // not a tail call
}
void overflow_stack() { recurse(0); }
void call_abort() { std::abort(); }

struct CrashCase {
  const char* name;
  void (*crash)();
  int signal;
};

// Runs `crash` in a child with the handlers installed; answers the signal
// that ended the child (0 when it did not die of one).
int crash_child(const CrashCase& c, const std::filesystem::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!sentry::install_crash_handler(folder, kRelease)) ::_exit(90);
    c.crash();
    ::_exit(91);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(SentryCrash, EachCrashKindLeavesARecordAndStillKillsTheProcess) {
  const CrashCase cases[] = {
      {"raise", raise_segv, SIGSEGV},
      {"null write", write_through_null, SIGSEGV},
      {"stack overflow", overflow_stack, SIGSEGV},
      {"abort", call_abort, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    EXPECT_EQ(crash_child(c, folder.path()), c.signal);
    const auto files = sentry::pending_crash_files(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const auto record = sentry::read_crash_record(files[0]);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->signal, c.signal);
    EXPECT_EQ(record->release, kRelease);
    EXPECT_GT(record->time, 1600000000);
    EXPECT_FALSE(record->frames.empty());
  }
}

TEST(SentryCrash, RecordIsSentAtTheNextStartAndRemovedOnlyOnceAccepted) {
  TempFolder folder;
  ASSERT_EQ(crash_child({"raise", raise_segv, SIGSEGV}, folder.path()), SIGSEGV);
  ASSERT_EQ(sentry::pending_crash_files(folder.path()).size(), 1u);
  const auto crash_file = sentry::pending_crash_files(folder.path())[0];

  // Refused connections and a failing service both keep the record.
  HttpReceiver failing(500);
  for (int port : {closed_port(), failing.port()}) {
    sentry::Client client;
    auto options = options_for(port);
    options.crash_folder = folder.path();
    client.init(options);
    ASSERT_TRUE(client.flush(20s));
    EXPECT_TRUE(std::filesystem::exists(crash_file)) << port;
  }
  EXPECT_EQ(failing.requests().size(), 1u);

  HttpReceiver receiver;
  sentry::Client client;
  auto options = options_for(receiver.port());
  options.release = "Quorvel@0.5.5";  // the next start may be a newer build
  options.crash_folder = folder.path();
  client.add_breadcrumb({{"message", "from this run"}});
  client.init(options);
  ASSERT_TRUE(client.flush(20s));
  EXPECT_FALSE(std::filesystem::exists(crash_file));

  ASSERT_EQ(receiver.requests().size(), 1u);
  const auto request = receiver.requests()[0];
  EXPECT_EQ(request.target, "/api/42/envelope/");
  const auto envelope = parse_single_item(request.body);
  const json event = json::parse(envelope.payload);
  EXPECT_EQ(envelope.header.at("event_id"), event.at("event_id"));
  EXPECT_EQ(event.at("level"), "fatal");
  EXPECT_EQ(event.at("message").at("formatted"), "native crash: signal 11");
  EXPECT_EQ(event.at("release"), kRelease) << "the crashed build's release";
  EXPECT_EQ(event.at("platform"), "native");
  EXPECT_FALSE(event.contains("breadcrumbs")) << "breadcrumbs of the new run do not belong to the crash";
  const auto& exception = event.at("exception").at("values").at(0);
  EXPECT_EQ(exception.at("type"), "SIGSEGV");
  EXPECT_EQ(exception.at("mechanism").at("handled"), false);
  EXPECT_FALSE(exception.at("stacktrace").at("frames").empty());
}

// A child that reports as the program does, keeps `crumbs` breadcrumbs (the
// sign-in code in one) and dies of SIGSEGV; answers the signal that ended it.
int crash_with_breadcrumbs(const std::filesystem::path& folder, int crumbs, const std::string& code) {
  const int nowhere = closed_port();
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    sentry::Client client;
    auto options = options_for(nowhere);
    options.crash_folder = folder;
    client.init(options);
    if (!client.start_crash_handler()) ::_exit(90);
    for (int i = 0; i < crumbs; ++i)
      client.add_breadcrumb({{"category", "xhr"}, {"message", "crumb " + std::to_string(i)},
                             {"data", {{"url", "http://127.0.0.1:8787/v1/oauth-codes/" + code}}}});
    ::raise(SIGSEGV);
    ::_exit(91);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::vector<std::filesystem::path> breadcrumb_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".breadcrumbs") files.push_back(entry.path());
  return files;
}

TEST(SentryCrash, ACrashArrivesWithTheNewestBreadcrumbsOfItsRunScrubbed) {
  const std::string code = "Zk3q_8vT-0aLxW2mN9pR4sYb7cD1eF6gH5jK3lM8nQz";
  TempFolder folder;
  ASSERT_EQ(crash_with_breadcrumbs(folder.path(), 150, code), SIGSEGV);
  const auto records = sentry::pending_crash_files(folder.path());
  ASSERT_EQ(records.size(), 1u);
  const auto record = sentry::read_crash_record(records[0]);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->run.starts_with("run-")) << record->run;
  // Kept on disk as they came, the user's alone and without the code.
  const auto files = breadcrumb_files(folder.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str().find(code), std::string::npos);
  }

  HttpReceiver receiver;
  sentry::Client client;
  auto options = options_for(receiver.port());
  options.crash_folder = folder.path();
  client.add_breadcrumb({{"message", "from this run"}});
  client.init(options);
  ASSERT_TRUE(client.flush(20s));
  ASSERT_EQ(receiver.requests().size(), 1u);
  const json event = json::parse(parse_single_item(receiver.requests()[0].body).payload);
  EXPECT_EQ(event.at("level"), "fatal");
  const auto& crumbs = event.at("breadcrumbs").at("values");
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().at("message"), "crumb 50");
  EXPECT_EQ(crumbs.back().at("message"), "crumb 149");
  EXPECT_EQ(crumbs.back().at("data").at("url"), "http://127.0.0.1:8787/v1/oauth-codes/[Filtered]");
  EXPECT_EQ(event.dump().find("from this run"), std::string::npos);
  // Sent: the record and its breadcrumbs go.
  EXPECT_TRUE(sentry::pending_crash_files(folder.path()).empty());
  EXPECT_TRUE(breadcrumb_files(folder.path()).empty());
}

TEST(SentryCrash, BreadcrumbsOfARunThatDidNotCrashAreNotKept) {
  TempFolder folder;
  // A run ended by a kill left its files, with no record to name them.
  std::ofstream(folder.path() / "run-1-2-0.breadcrumbs") << "{\"turn\":0}\n{\"message\":\"old\"}\n";
  std::ofstream(folder.path() / "notes.txt") << "kept\n";

  sentry::Client client;
  auto options = options_for(closed_port());
  options.crash_folder = folder.path();
  client.init(options);
  EXPECT_TRUE(breadcrumb_files(folder.path()).empty());
  ASSERT_TRUE(client.start_crash_handler());
  client.add_breadcrumb({{"message", "now"}});
  EXPECT_EQ(breadcrumb_files(folder.path()).size(), 1u);
  client.close(0ms);  // a clean end
  EXPECT_TRUE(breadcrumb_files(folder.path()).empty());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "notes.txt"));
}

TEST(SentryCrash, TheBreadcrumbFilesTakeTurnsAndAlwaysHoldTheNewest) {
  for (int count : {0, 2, 3, 4, 7, 9, 10}) {
    SCOPED_TRACE(count);
    TempFolder folder;
    {
      sentry::BreadcrumbFile file;
      ASSERT_TRUE(file.open(folder.path(), "run-7", 3));
      for (int i = 0; i < count; ++i) file.append({{"n", i}});
    }
    const json read = sentry::read_breadcrumbs(folder.path(), "run-7", 3);
    json expected = json::array();
    for (int i = std::max(0, count - 3); i < count; ++i) expected.push_back({{"n", i}});
    EXPECT_EQ(read, expected);
    EXPECT_LE(breadcrumb_files(folder.path()).size(), 2u);
  }
  // A line the crash cut off is skipped; a name that is no run's reads nothing.
  TempFolder folder;
  std::ofstream(folder.path() / "run-8-0.breadcrumbs") << "{\"turn\":4}\n{\"n\":1}\n{\"n\":";
  std::ofstream(folder.path() / "run-8-1.breadcrumbs") << "{\"turn\":3}\n{\"n\":0}\n";
  EXPECT_EQ(sentry::read_breadcrumbs(folder.path(), "run-8", 100), json::parse(R"([{"n":0},{"n":1}])"));
  EXPECT_EQ(sentry::read_breadcrumbs(folder.path(), "../run-8", 100), json::array());
  EXPECT_EQ(sentry::runs_with_breadcrumbs(folder.path()), std::vector<std::string>{"run-8"});
}

TEST(SentryCrash, UnreadableRecordsAreRemovedWithoutSending) {
  TempFolder folder;
  const auto file = folder.path() / "crash-1-1.crash";
  std::ofstream(file) << "garbage\n";
  std::ofstream(folder.path() / "notes.txt") << "signal=11\n";

  HttpReceiver receiver;
  sentry::Client client;
  auto options = options_for(receiver.port());
  options.crash_folder = folder.path();
  client.init(options);
  ASSERT_TRUE(client.flush(10s));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "notes.txt"));
  EXPECT_TRUE(receiver.requests().empty());
}

TEST(SentryCrash, HandlerStartsOnlyWithReportingOnAndAFolder) {
  TempFolder folder;
  sentry::Client client;
  sentry::Options off;
  off.crash_folder = folder.path();
  client.init(off);
  EXPECT_FALSE(client.start_crash_handler());

  auto no_folder = options_for(closed_port());
  client.init(no_folder);
  EXPECT_FALSE(client.start_crash_handler());
  client.close(0ms);
}

}  // namespace
