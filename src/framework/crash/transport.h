#pragma once
// Posts envelopes to the service from a thread of its own. The queue is
// bounded: when it is full an envelope is dropped rather than making its
// caller wait.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace framework::sentry {

// The sender thread's name, as the system shows it.
inline constexpr const char* kSenderThreadName = "quorvel-report";

class Transport {
 public:
  // Called on the sender thread with whether the service accepted the envelope (HTTP 2xx).
  using Done = std::function<void(bool accepted)>;

  // `auth` is the whole X-Sentry-Auth header value.
  Transport(std::string url, std::string auth, std::size_t queue_limit = 100);
  ~Transport();  // closes without waiting
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Answers false when the envelope was dropped (queue full or closed);
  // `done` is then not called.
  bool send(std::string body, Done done = {});
  bool flush(std::chrono::milliseconds timeout);
  // Flushes for at most `timeout`, then stops: what is still queued is
  // dropped and a send under way is cut off (its connection shut down) and
  // waited for 200 ms at most; one still resolving or connecting then is
  // left to end on its own.
  void close(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace framework::sentry
