#include "framework/session/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/log.h"

namespace framework {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A peer of this user gets this long to deliver its message. Peers are read
// side by side, so a silent one holds up no one else; the limit only bounds
// what it keeps open.
constexpr auto kPeerTimeout = std::chrono::seconds(2);
// At most this many peers are read at once; a new one beyond it pushes out
// the one that has waited longest, so a flood of idle connections cannot
// shut a real launch out.
constexpr std::size_t kMaxPeers = 64;
// A later launch waits this long for the listener to take its message; it
// answers at once unless the machine is badly loaded.
constexpr auto kAcceptTimeout = std::chrono::seconds(10);

std::shared_ptr<spdlog::logger> logger() { return log::get("framework::single_instance"); }

std::system_error os_error(const std::string& what, int code = errno) {
  return std::system_error(code, std::generic_category(), what);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path is empty or too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// Others must not be able to replace or redirect the socket, so its folder
// has to be ours and closed to writers other than us.
void prepare_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw os_error("cannot create " + folder.string());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throw os_error("cannot inspect " + folder.string());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error("the socket folder " + folder.string() +
                             " is not a folder of this user closed to other writers");
}

bool is_private_folder(const fs::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// Header and body of one launch message; throws HandOverError when it would
// exceed the cap, as a running program would not take it.
std::string encode(const Launch& launch) {
  std::uint64_t size = 4 + 4 + launch.cwd.size();
  for (const auto& arg : launch.args) size += 4 + arg.size();
  if (size > SingleInstance::kMaxMessage)
    throw HandOverError("the argument list is too long to hand over: " + std::to_string(size) +
                        " bytes, over the limit of " + std::to_string(SingleInstance::kMaxMessage) + " bytes");
  std::string message;
  message.reserve(static_cast<std::size_t>(4 + size));
  put_u32(message, static_cast<std::uint32_t>(size));
  put_u32(message, static_cast<std::uint32_t>(launch.args.size() + 1));
  auto put_string = [&](const std::string& s) {
    put_u32(message, static_cast<std::uint32_t>(s.size()));
    message += s;
  };
  put_string(launch.cwd);
  for (const auto& arg : launch.args) put_string(arg);
  return message;
}

std::optional<Launch> decode(std::string_view body) {
  auto take_u32 = [&]() -> std::optional<std::uint32_t> {
    if (body.size() < 4) return std::nullopt;
    const auto value = get_u32(body);
    body.remove_prefix(4);
    return value;
  };
  const auto count = take_u32();
  // Each string needs at least its length field, which bounds the count.
  if (!count || *count == 0 || *count > body.size() / 4) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto size = take_u32();
    if (!size || *size > body.size()) return std::nullopt;
    strings.emplace_back(body.substr(0, *size));
    body.remove_prefix(*size);
  }
  if (!body.empty()) return std::nullopt;
  Launch launch;
  launch.cwd = std::move(strings.front());
  launch.args.assign(std::make_move_iterator(strings.begin() + 1), std::make_move_iterator(strings.end()));
  return launch;
}

enum class Io { done, closed, timed_out, failed };

// Waits until `fd` is ready for `events` or the deadline passes.
Io wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Io::timed_out;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::failed;
    if (n == 0) return Io::timed_out;
    return Io::done;
  }
}

Io read_exact(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return Io::closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::failed;
    if (const auto r = wait_for(fd, POLLIN, deadline); r != Io::done) return r;
  }
  return Io::done;
}

Io write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::failed;
    if (const auto r = wait_for(fd, POLLOUT, deadline); r != Io::done) return r;
  }
  return Io::done;
}

// Sends this launch to the listener on `connection` and waits for its answer.
void hand_over(const Fd& connection, const Launch& self, const fs::path& path) {
  if (peer_uid(connection.get()) != ::geteuid())
    throw HandOverError("the instance listening on " + path.string() + " belongs to another user");
  const auto deadline = Clock::now() + kAcceptTimeout;
  if (write_all(connection.get(), encode(self), deadline) != Io::done)
    throw HandOverError("the running instance did not take this launch");
  char answer = 0;
  if (read_exact(connection.get(), &answer, 1, deadline) != Io::done ||
      static_cast<unsigned char>(answer) != SingleInstance::kAccepted)
    throw HandOverError("the running instance did not confirm this launch");
}

// Answers the connected socket, or an empty one and the cause in `error`.
Fd connect_to(const sockaddr_un& address, int& error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw os_error("cannot create a socket");
  int result;
  do result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (result != 0 && errno == EINTR);
  error = result == 0 ? 0 : errno;
  if (result != 0) return Fd();
  return fd;
}

}  // namespace

Launch Launch::current() {
  Launch launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    launch.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::error_code ec;
  const auto cwd = fs::current_path(ec);
  if (!ec) launch.cwd = cwd.string();
  return launch;
}

namespace {

// One connection of a later launch, read as its bytes come in.
struct Peer {
  Fd fd;
  Clock::time_point deadline;
  std::string bytes;  // the header, then the body, so far

  // Bytes still missing from the message as far as it is known yet.
  std::size_t missing() const {
    if (bytes.size() < 4) return 4 - bytes.size();
    return 4 + get_u32(bytes) - bytes.size();
  }
};

}  // namespace

struct SingleInstance::Listener {
  fs::path path;
  Fd socket;
  Fd wake;
  dev_t device = 0;
  ino_t inode = 0;
  OnSecond on_second;
  Executor executor;
  std::thread thread;

  ~Listener() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
      thread.join();
    }
    socket.reset();
    // Only our own file: another instance may have replaced it meanwhile.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) ::unlink(path.c_str());
  }

  // Serves every connected peer side by side from this one thread, each
  // with a deadline of its own.
  void run() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    while (true) {
      const auto now = Clock::now();
      std::erase_if(peers, [&](const Peer& peer) {
        if (peer.deadline > now) return false;
        logger()->info("Ignored a later launch: no complete message in time");
        return true;
      });
      fds.assign({{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}});
      auto next = Clock::time_point::max();
      for (const auto& peer : peers) {
        fds.push_back({peer.fd.get(), POLLIN, 0});
        next = std::min(next, peer.deadline);
      }
      const int timeout =
          peers.empty() ? -1
                        : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        logger()->info("Stopped listening for later launches: {}", std::strerror(errno));
        return;
      }
      if (fds[1].revents & POLLIN) return;
      // Ready peers first: each is read only as far as its message goes.
      std::vector<bool> finished(peers.size(), false);
      for (std::size_t i = 0; i < peers.size(); ++i)
        if (fds[i + 2].revents) finished[i] = !read_from(peers[i]);
      std::size_t at = 0;
      std::erase_if(peers, [&](const Peer&) { return finished[at++]; });
      if (fds[0].revents & POLLIN) accept_all(peers);
    }
  }

  void accept_all(std::vector<Peer>& peers) {
    while (true) {
      Fd fd(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          logger()->info("Could not accept a later launch: {}", std::strerror(errno));
          // Out of descriptors and the like: do not spin on the ready socket.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
      }
      if (const auto uid = peer_uid(fd.get()); uid != ::geteuid()) {
        logger()->info("Ignored a connection from another user ({})", uid ? std::to_string(*uid) : "unknown");
        continue;
      }
      Peer peer{std::move(fd), Clock::now() + kPeerTimeout, {}};
      // A launch has usually sent its whole message by now.
      if (!read_from(peer)) continue;
      if (peers.size() >= kMaxPeers) {
        logger()->info("Ignored a later launch: {} others were waiting longer to finish their messages", kMaxPeers);
        peers.erase(peers.begin());
      }
      peers.push_back(std::move(peer));
    }
  }

  // Reads what `peer` has sent; answers false once it is done with (its
  // launch taken, or ignored).
  bool read_from(Peer& peer) {
    while (true) {
      char buffer[64 * 1024];
      const ssize_t n = ::recv(peer.fd.get(), buffer, std::min(sizeof buffer, peer.missing()), MSG_DONTWAIT);
      if (n == 0) {
        logger()->info("Ignored a later launch: the connection ended early");
        return false;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        logger()->info("Ignored a later launch: reading failed: {}", std::strerror(errno));
        return false;
      }
      const bool had_header = peer.bytes.size() >= 4;
      peer.bytes.append(buffer, static_cast<std::size_t>(n));
      if (!had_header && peer.bytes.size() >= 4) {
        if (const auto size = get_u32(peer.bytes); size > kMaxMessage) {
          logger()->info("Ignored a later launch: its message of {} bytes is over the limit of {}", size, kMaxMessage);
          return false;
        }
      }
      if (peer.missing() == 0) {
        take(peer);
        return false;
      }
    }
  }

  void take(const Peer& peer) {
    auto launch = decode(std::string_view(peer.bytes).substr(4));
    if (!launch) {
      logger()->info("Ignored a later launch: its message is malformed");
      return;
    }
    const char answer = static_cast<char>(kAccepted);
    write_all(peer.fd.get(), std::string_view(&answer, 1), peer.deadline);
    try {
      executor([callback = on_second, launch = std::move(*launch)]() mutable {
        callback(std::move(launch.args), std::move(launch.cwd));
      });
    } catch (const std::exception& e) {
      logger()->info("Could not hand a later launch to its callback: {}", e.what());
    }
  }
};

fs::path SingleInstance::default_path(const PathResolver& paths) {
  const auto runtime = paths.runtime_dir();
  const auto& id = paths.identifier();
  const auto folder = is_private_folder(runtime) ? id : id + "-" + std::to_string(::geteuid());
  return runtime / folder / (id + ".sock");
}

std::optional<SingleInstance> SingleInstance::acquire(const fs::path& socket_path, OnSecond on_second,
                                                      Executor executor, Launch self) {
  const auto address = socket_address(socket_path);
  prepare_folder(socket_path.parent_path());

  // Held while deciding, so that two launches racing over a stale file
  // cannot both take it over; the kernel drops it if we die.
  const auto lock_path = fs::path(socket_path).concat(".lock");
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw os_error("cannot open " + lock_path.string());
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) throw os_error("cannot lock " + lock_path.string());

  int error = 0;
  if (auto connection = connect_to(address, error)) {
    lock.reset();
    hand_over(connection, self, socket_path);
    return std::nullopt;
  }
  if (error == ECONNREFUSED) {
    logger()->info("Took over the socket of an instance that is no longer running: {}", socket_path.string());
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) throw os_error("cannot remove " + socket_path.string());
  } else if (error != ENOENT) {
    // Something holds the name (a full backlog answers EAGAIN): an instance
    // is there, so this launch must not run beside it.
    throw HandOverError("cannot connect to " + socket_path.string() + ": " + std::strerror(error));
  }

  auto listener = std::make_unique<Listener>();
  listener->path = socket_path;
  listener->on_second = std::move(on_second);
  listener->executor = std::move(executor);
  listener->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener->socket) throw os_error("cannot create a socket");
  if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw os_error("cannot bind " + socket_path.string());
  struct stat info {};
  if (::lstat(socket_path.c_str(), &info) != 0) throw os_error("cannot inspect " + socket_path.string());
  listener->device = info.st_dev;
  listener->inode = info.st_ino;
  // From here on the listener's destructor removes the file again.
  // Nobody can connect before listen(), so restricting it now leaves no gap.
  if (::chmod(socket_path.c_str(), 0600) != 0) throw os_error("cannot restrict " + socket_path.string());
  if (::listen(listener->socket.get(), static_cast<int>(kMaxPeers)) != 0) throw os_error("cannot listen on " + socket_path.string());
  listener->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener->wake) throw os_error("cannot create an event descriptor");
  listener->thread = std::thread([l = listener.get()] { l->run(); });
  return SingleInstance(std::move(listener));
}

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

const fs::path& SingleInstance::path() const { return listener_->path; }

}  // namespace framework
