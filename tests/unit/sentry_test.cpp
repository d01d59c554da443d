#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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
#include "support/http_receiver.h"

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

std::vector<DsnCase> dsn_cases() {
  const std::string key = kKey;
  return {
      {"https://" + key + "@o1.ingest.sentry.io/123", "https://o1.ingest.sentry.io/api/123/envelope/", ""},
      {"http://" + key + "@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/", ""},
      {"https://0123456789ABCDEF0123456789ABCDEF@sentry.example.com/55/", "https://sentry.example.com/api/55/envelope/", ""},
      {"https://" + key + "@[::1]:8080/9", "https://[::1]:8080/api/9/envelope/", ""},
      {"", "", "not a URL"},
      {"o1.ingest.sentry.io/123", "", "not a URL"},
      {"ftp://" + key + "@host/1", "", "scheme"},
      {"https://host/1", "", "public key"},
      {"https://" + key.substr(1) + "@host/1", "", "32 hexadecimal"},
      {"https://" + key + "0@host/1", "", "32 hexadecimal"},
      {"https://" + std::string(32, 'g') + "@host/1", "", "32 hexadecimal"},
      {"https://" + key + ":secret@host/1", "", "32 hexadecimal"},
      {"https://" + key + "@host/abc", "", "project id must be a number"},
      {"https://" + key + "@host/", "", "project id must be a number"},
      {"https://" + key + "@host/prefix/12", "", "project id must be a number"},
      {"https://" + key + "@host/12?x=1", "", "project id must be a number"},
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
      EXPECT_EQ(dsn.public_key.size(), 32u);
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
  };
  const std::vector<Case> cases = {
      {"", false, "error reporting is off: no DSN set"},
      {std::string("https://") + kKey + "@host/abc", false, "error reporting is off: the DSN is malformed: the project id"},
      {std::string("https://") + kKey + "1@host/1", false, "error reporting is off: the DSN is malformed: the public key"},
      {dsn_for(closed_port()), true, "error reporting is on for project 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    LogCapture capture;
    sentry::Client client;
    sentry::Options options;
    options.dsn = c.dsn;
    client.init(options);
    EXPECT_EQ(client.enabled(), c.enabled);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    client.capture_message("nothing to see");
    client.close(0ms);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
  }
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

TEST(SentryPageBridge, EnvelopesPassThroughAsTheyCame) {
  HttpReceiver receiver;
  sentry::Client client;
  client.init(options_for(receiver.port()));

  const std::string transaction =
      "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"sent_at\":\"2024-05-01T12:00:00.000Z\"}\n"
      "{\"type\":\"transaction\"}\n{\"type\":\"transaction\",\"transaction\":\"/main\"}\n";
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
  const std::string item = R"({"type":"transaction","transaction":"/main"})";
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
