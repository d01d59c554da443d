#include "framework/crash/transport.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/curl_library.h"
#include "framework/log.h"

namespace framework::sentry {
namespace {

struct Job {
  std::string body;
  Transport::Done done;
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// Shared with the sender thread, which may outlive the Transport when a send
// is abandoned at close.
struct Transport::Shared {
  std::string url;
  std::string auth;
  std::size_t queue_limit;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queue;
  bool busy = false;  // a job is being sent
  bool opening = false;  // the HTTP client is being loaded for the first job
  bool stopping = false;
  std::atomic<bool> abort{false};
  int socket = -1;  // the open connection's socket, for a close to cut it off
  std::thread thread;

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Shared*>(self)->abort.load() ? 1 : 0;
  }
  // The connection's socket is made and closed here, under the lock, so that
  // a close can shut it down and never touches a number reused since.
  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* shared = static_cast<Shared*>(self);
    std::lock_guard lock(shared->mutex);
    if (shared->abort) return CURL_SOCKET_BAD;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) shared->socket = fd;
    return fd;
  }
  static int close_socket(void* self, curl_socket_t fd) {
    auto* shared = static_cast<Shared*>(self);
    std::lock_guard lock(shared->mutex);
    if (shared->socket == fd) shared->socket = -1;
    return ::close(fd);
  }

  void run();
  // Answers an empty text when the service accepted the envelope, else why not.
  std::string post(const curl::Api& lib, CURL* curl, curl_slist* headers, const std::string& body);
};

void Transport::Shared::run() {
  pthread_setname_np(pthread_self(), kSenderThreadName);
  // The HTTP client is made for the first report, so a start that sends none
  // does not load it.
  const curl::Api* lib = nullptr;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  const auto make_client = [&] {
    lib = curl::api();
    if (!lib) return;
    curl = lib->curl_easy_init();
    headers = lib->curl_slist_append(headers, ("X-Sentry-Auth: " + auth).c_str());
    headers = lib->curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = lib->curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  };
  bool client_made = false;
  bool failing = false;  // log a failure once until a send works again

  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [&] { return stopping || !queue.empty(); });
    if (queue.empty() || abort) break;
    if (!client_made) {
      // Loading the client is short and never abandoned: a close waits for
      // it, so the process cannot end inside the library loader.
      opening = true;
      lock.unlock();
      make_client();
      lock.lock();
      opening = false;
      client_made = true;
      changed.notify_all();
      continue;  // a close may have come meanwhile
    }
    Job job = std::move(queue.front());
    queue.pop_front();
    busy = true;
    lock.unlock();

    const std::string failure = curl ? post(*lib, curl, headers, job.body) : "the HTTP client could not be created";
    const bool accepted = failure.empty();
    if (!accepted && !failing && !abort) log::get("framework::sentry")->info("error report not sent: {}", failure);
    failing = !accepted;
    if (job.done) job.done(accepted);

    lock.lock();
    busy = false;
    changed.notify_all();
  }
  queue.clear();
  lock.unlock();
  if (headers) lib->curl_slist_free_all(headers);
  if (curl) lib->curl_easy_cleanup(curl);
}

std::string Transport::Shared::post(const curl::Api& lib, CURL* curl, curl_slist* headers, const std::string& body) {
  lib.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  lib.curl_easy_setopt(curl, CURLOPT_POST, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  lib.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  lib.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  lib.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  lib.curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  lib.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Shared::on_progress);
  lib.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  lib.curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Shared::open_socket);
  lib.curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
  lib.curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Shared::close_socket);
  lib.curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);

  const CURLcode code = lib.curl_easy_perform(curl);
  if (code != CURLE_OK) return lib.curl_easy_strerror(code);
  long status = 0;
  lib.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return "the service answered HTTP " + std::to_string(status);
  return {};
}

Transport::Transport(std::string url, std::string auth, std::size_t queue_limit)
    : shared_(std::make_shared<Shared>()) {
  shared_->url = std::move(url);
  shared_->auth = std::move(auth);
  shared_->queue_limit = queue_limit;
  // The thread keeps the state alive for as long as it runs.
  shared_->thread = std::thread([s = shared_] { s->run(); });
}

Transport::~Transport() { close(std::chrono::milliseconds(0)); }

bool Transport::send(std::string body, Done done) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping || shared_->queue.size() >= shared_->queue_limit) return false;
  shared_->queue.push_back({std::move(body), std::move(done)});
  shared_->changed.notify_all();
  return true;
}

bool Transport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->queue.empty() && !shared_->busy; });
}

void Transport::close(std::chrono::milliseconds timeout) {
  flush(timeout);
  std::unique_lock lock(shared_->mutex);
  if (!shared_->thread.joinable()) return;
  shared_->stopping = true;
  shared_->abort = true;
  // A send under way is cut off: with its connection shut down it ends now,
  // not while the process is ending around it.
  if (shared_->socket >= 0) ::shutdown(shared_->socket, SHUT_RDWR);
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return !shared_->opening; });
  const bool idle = shared_->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return !shared_->busy; });
  lock.unlock();
  // A send that did not end (still connecting or resolving) stops at its next
  // progress check; it holds its own reference to the shared state.
  if (idle)
    shared_->thread.join();
  else
    shared_->thread.detach();
}

}  // namespace framework::sentry
