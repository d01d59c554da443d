#pragma once
// A private D-Bus session bus, optionally with a GNOME Keyring Secret Service
// on it, for one test. The bus knows no service files
// (tests/support/session-bus.conf), so nothing else is started behind the
// test's back. Both daemons are stopped (by their process
// ids) at the end.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/command_output.h"

extern char** environ;

namespace test_support {

class PrivateSessionBus {
 public:
  // `folder` must exist and stay for the life of the object.
  explicit PrivateSessionBus(const std::filesystem::path& folder) {
    const auto [bus, out] =
        spawn({"dbus-daemon", std::string("--config-file=") + QUORVEL_SESSION_BUS_CONFIG,
               "--address=unix:dir=" + folder.string(), "--nofork", "--print-address=1"}, 1);
    bus_ = bus;
    address_ = read_line(out, std::chrono::seconds(30));
    ::close(out);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
  }

  ~PrivateSessionBus() {
    // GLib's shared session-bus connection (libsecret's) ends its process
    // with SIGTERM when the bus goes away; this process is a test that is
    // done with the bus.
    ::signal(SIGTERM, SIG_IGN);
    stop(keyring_);
    stop(bus_);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }

  // Starts gnome-keyring-daemon's secrets component on the bus with its
  // login keyring unlocked, and waits until it answers. The keyring lives
  // under $XDG_DATA_HOME/keyrings of the calling process's environment.
  // An empty password makes the daemon ask the user to confirm an
  // unprotected keyring, which needs a prompter no test has: a throwaway
  // password is given instead.
  void start_keyring() {
    const auto [keyring, in] = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, 0,
                                     {"DBUS_SESSION_BUS_ADDRESS=" + address_});
    keyring_ = keyring;
    const std::string password = "test-keyring";
    if (::write(in, password.data(), password.size()) != static_cast<ssize_t>(password.size()))
      throw std::runtime_error("could not hand the keyring its password");
    ::close(in);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_owner("org.freedesktop.secrets")) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("gnome-keyring-daemon did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Stops the Secret Service (the keyring stays on disk for the next
  // start_keyring) and waits until the bus has let its name go.
  void stop_keyring() {
    stop(keyring_);
    keyring_ = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (has_owner("org.freedesktop.secrets")) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("gnome-keyring-daemon did not go away");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Runs `dbus-send --print-reply` on the bus with `arguments` and answers its output.
  std::string send(const std::string& arguments) const {
    return command_output("dbus-send --bus='" + address_ + "' --print-reply " + arguments + " 2>&1");
  }

 private:
  bool has_owner(const std::string& name) const {
    return send("--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:" + name)
               .find("boolean true") != std::string::npos;
  }

  // Starts `argv` with its descriptor `child_fd` (0 or 1) on one end of a new
  // pipe; answers the process and the pipe's other end, for the caller to close.
  static std::pair<pid_t, int> spawn(std::vector<std::string> argv, int child_fd,
                                     const std::vector<std::string>& extra_env = {}) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const int child_end = ends[child_fd == 0 ? 0 : 1], parent_end = ends[child_fd == 0 ? 1 : 0];
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, child_fd);
    posix_spawn_file_actions_addclose(&actions, parent_end);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (!started) {
      ::close(parent_end);
      throw std::runtime_error(argv[0] + " could not be started");
    }
    return {pid, parent_end};
  }

  static std::string read_line(int fd, std::chrono::seconds timeout) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  static void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  pid_t bus_ = 0;
  pid_t keyring_ = 0;
  std::string address_;
};

}  // namespace test_support
