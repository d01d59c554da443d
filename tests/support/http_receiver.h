/*
 * Serves loopback HTTP for tests: the constructor listens on a kernel-chosen port and starts an
 * acceptor thread, which starts one serve thread per connection. Each serve thread reads requests
 * back to back from its connection and stores each in requests_ under mutex_. It wakes wait_for
 * before answering, so a test sees a request even when no reply is ever sent. readable polls in 50
 * ms slices and gives up once stopped_ is set, which is how stop ends the acceptor and every
 * connection thread.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request
// (request line, headers, body by Content-Length) and answers each with a
// fixed status, never at all, or with what a handler makes of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Without a length the body ends when the connection closes.
  bool send_length = true;
  std::string location;  // sent as the Location header when set
  std::map<std::string, std::string> headers;  // more header fields, as they are
};

class HttpReceiver {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Answers every request with what `handler` returns (called on the
  // connection's thread).
  explicit HttpReceiver(Handler handler) : HttpReceiver(200, std::move(handler)) {}

  // `status` 0: read requests but never answer.
  explicit HttpReceiver(int status = 200) : HttpReceiver(status, Handler()) {}

  HttpReceiver(int status, Handler handler) : status_(status), handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into
    // `address`.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HttpReceiver() { stop(); }
  HttpReceiver(const HttpReceiver&) = delete;
  HttpReceiver& operator=(const HttpReceiver&) = delete;

  int port() const { return port_; }

  // Closes the listener and every connection; later connections are refused.
  void stop() {
    // exchange makes stop run once: the destructor's call after an explicit stop returns at once.
    if (stopped_.exchange(true)) return;
    // The acceptor is joined before the listener closes, so accept_loop never polls a closed
    // descriptor, and no thread can be added to connections_ after this point.
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      // Threads are swapped out under the lock and joined outside it, since a serving thread locks
      // mutex_ to record a request and would deadlock against a join held under the lock.
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }

  // Waits until at least `count` requests have arrived.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for `fd` to become readable while the receiver runs.
  bool readable(int fd) const {
    // Returns true once data (or a hang-up) is pending, false on a poll error or once stop has
    // begun; a 0 from poll is a timeout and the loop polls again.
    while (!stopped_) {
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void accept_loop() {
    while (readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is dropped and the loop waits for the next connection.
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[8192];
    auto fill = [&] {
      if (!readable(fd)) return false;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return finish(fd);
      HttpRequest request = parse_head(buffer.substr(0, head_end));
      // Skips the head and its blank line (4 bytes); what follows stays in the buffer as the body
      // and any pipelined request.
      buffer.erase(0, head_end + 4);
      // The "0" prefix turns a missing header into stoul("0") = 0; a header of "12" parses as
      // "012" = 12.
      const std::size_t length = std::stoul("0" + request.header("content-length"));
      while (buffer.size() < length)
        if (!fill()) return finish(fd);
      // Bytes past the body stay in `buffer` and start the next loop's request.
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      arrived_.notify_all();
      if (handler_) {
        const HttpReply answer = handler_(request);
        // The reason phrase is always "Status", whatever the code.
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\nContent-Type: " +
                           answer.content_type + "\r\n";
        if (!answer.location.empty()) head += "Location: " + answer.location + "\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        head += answer.send_length ? "Content-Length: " + std::to_string(answer.body.size()) + "\r\n"
                                   : std::string("Connection: close\r\n");
        const std::string reply = head + "\r\n" + answer.body;
        // Without Content-Length the body ends when the connection closes, so the connection is
        // closed after sending.
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 || !answer.send_length) return finish(fd);
        continue;
      }
      if (status_ == 0) {
        // Status 0 reads on until the peer closes or stop begins, and never replies.
        while (fill()) {
        }
        return finish(fd);
      }
      const std::string body = "{}";
      const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " Status\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return finish(fd);
    }
  }

  static void finish(int fd) { ::close(fd); }

  static HttpRequest parse_head(const std::string& head) {
    HttpRequest request;
    std::size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const auto space = line.find(' ');
    request.method = line.substr(0, space);
    // The target lies between the first and last space: "GET /a HTTP/1.1" gives space 3, last
    // space 6, so substr(4, 2) is "/a".
    request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
    while (pos != std::string::npos && pos < head.size()) {
      const std::size_t start = pos + 2;
      pos = head.find("\r\n", start);
      const std::string field = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      const auto colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string name = field.substr(0, colon);
      // Names are lower-cased so header("content-length") matches any case the client sent.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = field.substr(colon + 1);
      // Only leading spaces are stripped; a repeated field name keeps its last value.
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    return request;
  }

  int status_;
  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the acceptor and every connection thread read it while stop sets it.
  std::atomic<bool> stopped_{false};
  std::thread acceptor_;
  // Mutable so the const requests() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace test_support
