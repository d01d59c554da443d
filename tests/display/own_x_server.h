#pragma once
// An X server of a test's own (Xvfb) with a window manager of its choice,
// stopped again at the end, and a way to run some of this executable's tests
// on it in a process of their own. A start can be lost on a busy machine (the
// window manager once found no display to open), so one that does not come
// up is stopped and made again, a few times; what both programs said goes to
// one log.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "support/temp_dir.h"
#include "support/x_windows.h"

extern char** environ;

namespace test_x {

struct ServerSpec {
  std::string screen = "1920x1080x24";
  std::vector<std::string> window_manager = {"openbox"};
  std::string manager_name = "Openbox";  // what it calls itself on its check window (_NET_WM_NAME)
};

// Xfwm4 (Xfce's window manager), which keeps the focus on a window when the
// desktop is pressed. It reads its settings from Xfconf over a session bus of
// its own.
inline ServerSpec xfwm4_server() {
  return {.window_manager = {"dbus-run-session", "--", "xfwm4"}, .manager_name = "Xfwm4"};
}

// Xfwm4 with its compositor on: the windows are drawn off screen and put
// together on an overlay window that takes no input.
inline ServerSpec xfwm4_compositing_server() {
  return {.window_manager = {"dbus-run-session", "--", "xfwm4", "--compositor=on", "--vblank=off"},
          .manager_name = "Xfwm4"};
}

class OwnXServer {
 public:
  explicit OwnXServer(ServerSpec spec) : spec_(std::move(spec)) {
    for (int attempt = 1; attempt <= 3 && !ready_; ++attempt) {
      if (attempt > 1) {
        stop();
        std::ofstream(log_path(), std::ios::app) << "-- starting again (" << attempt << ")\n";
      }
      ready_ = start();
    }
  }
  ~OwnXServer() { stop(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  bool ready() const { return ready_; }
  // The window manager's process, for a test that holds it up a while.
  pid_t window_manager_pid() const { return manager_; }
  const std::string& display() const { return display_; }
  // What the server and the window manager wrote.
  std::string log() const {
    std::ifstream in(log_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Runs the tests of this executable that `filter` names on this server,
  // with `environment` ("NAME=value ...") set; answers whether they all
  // passed and what they wrote.
  std::pair<bool, std::string> run_tests(const std::string& filter, const std::string& environment) const {
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "DISPLAY=" + display_ + " " + environment + " '" + self + "' --gtest_filter='" + filter + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {false, "cannot start " + command};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
  }

 private:
  std::string log_path() const { return (log_.path() / "xserver.log").string(); }

  // Output and errors to the log; for Xvfb also fd 3, where it writes its
  // display. The window manager gets a process group of its own, so that its
  // helpers (a session bus, a settings daemon) end with it.
  pid_t spawn(const char* const* argv, char** env, int display_fd) const {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (display_fd < 0) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (display_fd >= 0) posix_spawn_file_actions_adddup2(&actions, display_fd, 3);
    const std::string log = log_path();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char**>(argv), env) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
  }

  // Reaps a program that has ended, so that stop() never signals its pid.
  static bool running(pid_t& pid) {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) return true;
    pid = 0;
    return false;
  }

  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // No reset when the last client leaves: the probes below come and go
    // before the window manager is there.
    const char* xvfb[] = {"Xvfb", "-displayfd", "3", "-screen", "0", spec_.screen.c_str(), "-nolisten", "tcp",
                          "-noreset", nullptr};
    xvfb_ = spawn(xvfb, environ, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (xvfb_ > 0 && ::poll(&p, 1, 10000) > 0) {
      char ch = 0;
      if (::read(fds[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    // The window manager comes once the server takes connections.
    const auto answers = [&] {
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      const bool ok = !xcb_connection_has_error(c);
      xcb_disconnect(c);
      return ok;
    };
    if (!targets_test::wait_until([&] { return answers() || !running(xvfb_); }) || !running(xvfb_))
      return false;
    // Its settings in a home of its own, nothing of the developer's touched.
    const std::string home = log_.path().string();
    std::vector<std::string> own = {"DISPLAY=" + display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                    "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
                                    "NO_AT_BRIDGE=1"};
    std::vector<char*> env;
    for (auto& v : own) env.push_back(v.data());
    for (char** v = environ; *v; ++v) {
      const std::string_view entry(*v);
      const bool replaced = std::any_of(own.begin(), own.end(), [&](const std::string& o) {
        return entry.starts_with(o.substr(0, o.find('=') + 1));
      });
      if (!replaced) env.push_back(*v);
    }
    env.push_back(nullptr);
    std::vector<const char*> wm;
    for (const auto& arg : spec_.window_manager) wm.push_back(arg.c_str());
    wm.push_back(nullptr);
    manager_ = spawn(wm.data(), env.data(), -1);
    // Ready once its check window carries its name: it has taken the screen.
    // Each query has its own time limit so a server that stops answering
    // fails the wait instead of hanging it.
    const std::string check = "w=$(timeout 2 xprop -display " + display_ +
                              " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p') && "
                              "[ -n \"$w\" ] && timeout 2 xprop -display " + display_ +
                              " -id \"$w\" _NET_WM_NAME 2>/dev/null | grep -q '" + spec_.manager_name + "'";
    const auto managed = [&] { return std::system(check.c_str()) == 0; };
    return targets_test::wait_until([&] { return managed() || !running(manager_) || !running(xvfb_); }) &&
           running(manager_) && running(xvfb_);
  }

  void stop() {
    for (pid_t* pid : {&manager_, &xvfb_}) {
      if (*pid <= 0) continue;
      ::kill(pid == &manager_ ? -*pid : *pid, SIGTERM);
      ::waitpid(*pid, nullptr, 0);
      *pid = 0;
    }
  }

  ServerSpec spec_;
  targets_test::TempDir log_;
  pid_t xvfb_ = 0;
  pid_t manager_ = 0;
  std::string display_;
  bool ready_ = false;
};

}  // namespace test_x
