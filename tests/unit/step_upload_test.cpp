// Step files sent from disk to an upload address: the bytes of the range
// exactly, the store's answer with the headers the resumable protocol reads,
// and a network that fails told apart from a file or address that is wrong.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "services/step_upload.h"
#include "scoped_env.h"
#include "support/http_receiver.h"

namespace {
namespace upload = zembro_lib::services::step_upload;
using test_support::HttpReceiver;
using test_support::HttpReply;
using test_support::HttpRequest;

// Fixture that writes 3 MiB plus 17 random bytes, seeded with 7 so every run sends the same
// content, to a temporary file named after the process id, and keeps a read-only descriptor for
// put_file_range to read from.
class StepUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("step-upload-" + std::to_string(::getpid()) + ".mp4");
    std::mt19937 random(7);
    content_.resize(3 * 1024 * 1024 + 17);
    for (auto& c : content_) c = static_cast<char>(random());
    std::ofstream(path_, std::ios::binary).write(content_.data(), static_cast<std::streamsize>(content_.size()));
    // Close-on-exec keeps the descriptor from passing into any child process.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  // Closes the descriptor before the file it refers to is removed.
  void TearDown() override {
    ::close(fd_);
    std::filesystem::remove(path_);
  }

  // Builds a piece aimed at the local receiver; start is included and end is not, as the first
  // test's substr(from, to - from) shows.
  upload::Piece piece(int port, std::uint64_t start, std::uint64_t end) const {
    upload::Piece p;
    p.url = "http://127.0.0.1:" + std::to_string(port) + "/upload/abc?token=1";
    p.content_type = "video/mp4";
    p.start = start;
    p.end = end;
    return p;
  }

  std::filesystem::path path_;
  std::string content_;
  int fd_ = -1;
};

TEST_F(StepUpload, APieceSendsExactlyItsBytesWithItsHeadersAndGivesTheStoresAnswer) {
  // Neither offset falls on a MiB boundary: from is 1048579 and to is 3145729, so the
  // Content-Range names bytes 1048579-3145728 of 3145745, its last byte being to - 1 because that
  // bound is inclusive.
  const std::uint64_t from = 1024 * 1024 + 3, to = 3 * 1024 * 1024 + 1;
  HttpReceiver store([&](const HttpRequest&) {
    HttpReply reply;
    // A 308 carrying a Range header is the store's reply that the upload should go on, and the
    // answer must hand that range back unchanged.
    reply.status = 308;
    reply.headers = {{"Range", "bytes=0-" + std::to_string(to - 1)}};
    return reply;
  });
  auto p = piece(store.port(), from, to);
  p.content_range = "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" + std::to_string(content_.size());
  const auto answer = upload::put_file_range(fd_, content_.size(), p);

  EXPECT_EQ(answer.status, 308);
  EXPECT_EQ(answer.range, "bytes=0-" + std::to_string(to - 1));
  EXPECT_FALSE(answer.retry_after);
  const auto requests = store.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/upload/abc?token=1");
  EXPECT_EQ(request.header("content-type"), "video/mp4");
  EXPECT_EQ(request.header("content-range"), *p.content_range);
  // Empty values mean the request adds neither an Expect header nor credentials of its own.
  EXPECT_EQ(request.header("expect"), "");
  EXPECT_EQ(request.header("authorization"), "");
  EXPECT_TRUE(request.body == content_.substr(from, to - from)) << "the body is not the file's bytes of the range";
}

TEST_F(StepUpload, AStatusRequestHasNoBodyAndAnAnswerToWaitCarriesItsRetryAfter) {
  HttpReceiver store([](const HttpRequest&) {
    HttpReply reply;
    reply.status = 503;
    reply.headers = {{"Retry-After", "7"}};
    return reply;
  });
  auto p = piece(store.port(), 0, 0);
  p.content_range = "bytes */" + std::to_string(content_.size());
  const auto answer = upload::put_file_range(fd_, content_.size(), p);
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.retry_after, "7");
  const auto requests = store.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].body, "");
  // to_json writes a missing range as null and the Retry-After value as text under retryAfter.
  EXPECT_EQ(upload::to_json(answer),
            (nlohmann::json{{"status", 503}, {"range", nullptr}, {"retryAfter", "7"}}));
}

// There are two failures without a status: a receiver that reads but never replies outlasts the
// 300 ms limit and is reported as timeout, and a port whose receiver is gone refuses the
// connection and is reported as connection, with a message.
TEST_F(StepUpload, ANetworkThatFailsIsAnAnswerWithoutStatusTimeoutToldApart) {
  HttpReceiver silent(0);  // reads, never answers
  auto late = piece(silent.port(), 0, 1000);
  late.limit = std::chrono::milliseconds(300);
  const auto timed_out = upload::put_file_range(fd_, content_.size(), late);
  EXPECT_EQ(timed_out.status, 0);
  EXPECT_EQ(timed_out.failure, "timeout");
  EXPECT_EQ(upload::to_json(timed_out)["failure"], "timeout");

  int closed_port;
  {
    // The receiver is destroyed at the end of this block, which leaves its port closed.
    HttpReceiver gone;
    closed_port = gone.port();
  }
  const auto refused = upload::put_file_range(fd_, content_.size(), piece(closed_port, 0, 1000));
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.failure, "connection");
  EXPECT_FALSE(refused.message.empty());
}

// An address that is not plain http or that carries user info, a start after the end, or an end
// past the size throws invalid_argument before any request reaches the store.
TEST_F(StepUpload, WrongAddressesRangesAndFilesCutShortAreErrorsAndSendNothingWhole) {
  HttpReceiver store;
  for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://user@127.0.0.1/x", "not an address"}) {
    auto p = piece(store.port(), 0, 10);
    p.url = address;
    EXPECT_THROW(upload::put_file_range(fd_, content_.size(), p), std::invalid_argument) << address;
  }
  EXPECT_THROW(upload::put_file_range(fd_, content_.size(), piece(store.port(), 10, 5)), std::invalid_argument);
  EXPECT_THROW(upload::put_file_range(fd_, content_.size(), piece(store.port(), 0, content_.size() + 1)),
               std::invalid_argument);
  EXPECT_TRUE(store.requests().empty());

  // The file is shorter than it was when its size was taken.
  ASSERT_EQ(::truncate(path_.c_str(), 1000), 0);
  // The size passed is still the original one, so a read of 5000 bytes from a file now 1000 bytes
  // long comes up short and throws runtime_error.
  EXPECT_THROW(upload::put_file_range(fd_, content_.size(), piece(store.port(), 0, 5000)), std::runtime_error);
  store.stop();
  // Any request that reached the store before the shortfall showed must not carry all 5000 bytes.
  for (const auto& request : store.requests()) EXPECT_LT(request.body.size(), 5000u) << "a short piece was taken";
}

TEST_F(StepUpload, APageValueThatWouldChangeTheRequestIsRefusedBeforeAnythingIsSent) {
  HttpReceiver store;
  const std::string size = std::to_string(content_.size());
  struct Case {
    const char* what;
    std::uint64_t start, end;
    std::optional<std::string> range;
    // Default limit for the cases that test only the range.
    std::chrono::milliseconds limit{15000};
  };
  const Case cases[] = {
      {"a CR LF adding a header", 0, 10, "bytes 0-9/" + size + "\r\nAuthorization: Bearer x"},
      {"a LF", 0, 10, "bytes 0-9/" + size + "\n"},
      {"a CR", 0, 10, "bytes 0-9\r/" + size},
      {"letters", 0, 10, "bytes a-9/" + size},
      {"a sign", 0, 10, "bytes +0-9/" + size},
      {"a space too many", 0, 10, "bytes  0-9/" + size},
      {"another unit", 0, 10, "items 0-9/" + size},
      {"a first byte that is not the piece's", 0, 10, "bytes 1-9/" + size},
      {"a last byte that is not the piece's", 0, 10, "bytes 0-10/" + size},
      {"a last byte past the size", 0, 10, "bytes 0-9/9"},
      {"an unknown size", 0, 10, "bytes 0-9/*"},
      {"a status question with a body", 0, 10, "bytes */" + size},
      {"a range on a piece without a body", 0, 0, "bytes 0-0/" + size},
      {"no time limit", 0, 10, std::nullopt, std::chrono::milliseconds(0)},
      {"a time limit past the cap", 0, 10, std::nullopt, upload::kLongestLimit + std::chrono::milliseconds(1)},
  };
  for (const auto& c : cases) {
    auto p = piece(store.port(), c.start, c.end);
    p.content_range = c.range;
    p.limit = c.limit;
    EXPECT_THROW(upload::put_file_range(fd_, content_.size(), p), std::invalid_argument) << c.what;
  }
  EXPECT_TRUE(store.requests().empty());

  // The bounds themselves are taken.
  auto shortest = piece(store.port(), 0, 10);
  shortest.limit = std::chrono::milliseconds(1);
  // A 1 ms limit is accepted; only the absence of a throw is checked, whatever the store answers.
  EXPECT_NO_THROW(upload::put_file_range(fd_, content_.size(), shortest));
  auto longest = piece(store.port(), 0, 10);
  longest.limit = upload::kLongestLimit;
  longest.content_range = "bytes 0-9/" + size;
  EXPECT_EQ(upload::put_file_range(fd_, content_.size(), longest).status, 200);
}

TEST_F(StepUpload, PlainHttpGoesOnlyToThisMachineAndOnlyWhileTheServiceIsThere) {
  HttpReceiver store;
  ScopedEnv env;
  for (const char* address : {"http://10.0.0.1:9/x", "http://guides.example/x", "http://evil.example\\@127.0.0.1/x"}) {
    auto p = piece(store.port(), 0, 10);
    p.url = address;
    EXPECT_THROW(upload::put_file_range(fd_, content_.size(), p), std::invalid_argument) << address;
  }
  env.set("QUORVEL_SERVICE_URL", "https://guides.example");
  EXPECT_THROW(upload::put_file_range(fd_, content_.size(), piece(store.port(), 0, 10)), std::invalid_argument)
      << "a service on https takes its uploads on https";
  env.set("QUORVEL_SERVICE_URL", "http://127.0.0.1:" + std::to_string(store.port()));
  EXPECT_EQ(upload::put_file_range(fd_, content_.size(), piece(store.port(), 0, 10)).status, 200);
  EXPECT_EQ(store.requests().size(), 1u);
}

}  // namespace
