// Every display test process runs on a session bus of its own and tells the
// programs it starts a service address where nothing listens: nothing a test
// does reaches the developer's bus, keyring or stand-in, and no library
// starts a bus by X11 autolaunch. A test that needs a Secret Service makes
// its own bus with a keyring (support/secret_service.h).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/secret_service.h"

namespace {

// A loopback port free a moment ago: connections to it are refused.
int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 9;  // discard: nothing answers there either
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

constexpr const char* kTestBus = "QUORVEL_TEST_SESSION_BUS";

class OwnSessionBus : public testing::Environment {
 public:
  // A forked child that exits normally must not stop its parent's bus.
  ~OwnSessionBus() override {
    if (bus_ && ::getpid() != owner_) static_cast<void>(bus_.release());
  }

  void SetUp() override {
    // A copy of this binary that a test launched (and may kill, which would
    // leave a bus of the copy's own running) stays on the launching test's bus.
    if (const char* bus = std::getenv(kTestBus); bus && *bus && std::getenv("DBUS_SESSION_BUS_ADDRESS") &&
        std::string(bus) == std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      return;
    owner_ = ::getpid();
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bus-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    bus_ = std::make_unique<test_support::PrivateSessionBus>(folder_);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv(kTestBus, bus_->address().c_str(), 1);
    ::setenv("QUORVEL_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(unused_port())).c_str(), 1);
  }
  void TearDown() override {
    if (!bus_) return;
    bus_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  pid_t owner_ = 0;
  std::filesystem::path folder_;
  std::unique_ptr<test_support::PrivateSessionBus> bus_;
};

[[maybe_unused]] testing::Environment* const kOwnSessionBus = testing::AddGlobalTestEnvironment(new OwnSessionBus);

}  // namespace
