// Two real launches of the program: the second hands its arguments and
// working folder to the first and ends; the first writes one line about it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/wait.h"

extern char** environ;

namespace {

// Starts the program; its standard error goes to `error_fd` when one is given.
pid_t launch(const std::vector<std::string>& args, const std::string& cwd, int error_fd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (error_fd >= 0) dup2(error_fd, STDERR_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool wait_for_file(const std::filesystem::path& path) {
  return test_support::wait_until([&] { return std::filesystem::exists(path); });
}

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  std::optional<int> code;
  test_support::wait_until([&] {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code.has_value();
  }, limit);
  return code;
}

TEST(SecondLaunch, HandsItsArgumentsToTheRunningProgramAndExits) {
  test_support::TempHome home;
  const std::string exe = QUORVEL_EXECUTABLE;
  const pid_t first = launch({exe}, home.root().string());
  // The first instance is ready once its log says the services are up and its socket exists.
  const auto socket_folder = home.root() / "XDG_RUNTIME_DIR" / "quorvel";
  ASSERT_TRUE(wait_for_file(socket_folder / "quorvel.sock"));

  const pid_t second = launch({exe, "open", "two words"}, "/tmp");
  const auto code = wait_exit(second, std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the second launch kept running";
  EXPECT_EQ(*code, 0);

  const std::string expected = "[INFO][zembro_lib] Quorvel, [\"" + exe + "\", \"open\", \"two words\"], /tmp\n";
  std::string log;
  test_support::wait_until([&] { return (log = home.log_text()).find(expected) != std::string::npos; },
                           std::chrono::seconds(5));
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  // Exactly one such line, and the first instance is still running.
  EXPECT_EQ(log.find("Quorvel, [", log.find(expected) + expected.size()), std::string::npos);
  EXPECT_FALSE(wait_exit(first, std::chrono::seconds(0)).has_value());
  kill(first, SIGTERM);
  wait_exit(first, std::chrono::seconds(10));
}


// The second launch's output on standard error, read once it has ended.
struct Ended {
  std::optional<int> code;
  std::string error;
};

Ended launch_and_wait(const std::vector<std::string>& args, const std::string& cwd, std::chrono::seconds limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = launch(args, cwd, pipe_fds[1]);
  close(pipe_fds[1]);
  Ended out;
  out.code = wait_exit(pid, limit);
  if (!out.code) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.error.append(buffer, std::size_t(n));
  close(pipe_fds[0]);
  return out;
}


// A second launch must touch nothing of the running program's: with a log
// over the size limit it neither deletes nor empties it (the first program
// keeps writing into it), and an argument that is not UTF-8 still gives its
// one line, with replacement characters.
TEST(SecondLaunch, LeavesTheRunningProgramsLogAloneAndLogsAnArgumentThatIsNotUtf8) {
  test_support::TempHome home;
  const std::string exe = QUORVEL_EXECUTABLE;
  const pid_t first = launch({exe}, home.root().string());
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      wait_exit(pid, std::chrono::seconds(10));
    }
  } stop{first};
  // Logging has started once its file exists; the guard was taken before that.
  ASSERT_TRUE(wait_for_file(home.log_file()));
  ASSERT_TRUE(wait_for_file(home.root() / "XDG_RUNTIME_DIR" / "quorvel" / "quorvel.sock"));
  // The running program's log has grown past the limit since it started.
  {
    std::ofstream grow(home.log_file(), std::ios::app);
    grow << std::string(600000, 'x') << "\n";
  }
  const auto size_before = std::filesystem::file_size(home.log_file());
  ASSERT_GT(size_before, 600000u);

  const Ended second = launch_and_wait({exe, "caf\xe9", "ok"}, "/tmp", std::chrono::seconds(20));
  ASSERT_TRUE(second.code.has_value()) << "the second launch kept running";
  EXPECT_EQ(*second.code, 0) << second.error;

  const std::string expected = "[INFO][zembro_lib] Quorvel, [\"" + exe + "\", \"caf\xef\xbf\xbd\", \"ok\"], /tmp\n";
  std::string log;
  test_support::wait_until([&] { return (log = home.log_text()).find(expected) != std::string::npos; },
                           std::chrono::seconds(5));
  EXPECT_NE(log.find(expected), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  // The same file, with everything it had: only the line about the launch was added.
  EXPECT_GE(std::filesystem::file_size(home.log_file()), size_before + expected.size() - 1);
  EXPECT_EQ(log.find("Quorvel, [", log.find(expected) + expected.size()), std::string::npos);
  EXPECT_FALSE(wait_exit(first, std::chrono::seconds(0)).has_value());
}

// Something holds the guard's socket but does not take the launch (a hung
// program): the launch says so on standard error and ends, and no second
// copy runs beside it.
TEST(SecondLaunch, AHandOverThatFailsEndsTheLaunchWithAMessage) {
  test_support::TempHome home;
  const auto folder = home.root() / "XDG_RUNTIME_DIR" / "quorvel";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const auto socket_path = folder / "quorvel.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // Reads the launch and refuses it.
  std::thread refuser([listener] {
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    char buffer[4096];
    [[maybe_unused]] const auto n = read(peer, buffer, sizeof buffer);
    const char refused = 0;
    [[maybe_unused]] const auto m = write(peer, &refused, 1);
    close(peer);
  });

  const std::string exe = QUORVEL_EXECUTABLE;
  const Ended second = launch_and_wait({exe}, home.root().string(), std::chrono::seconds(30));
  refuser.join();
  close(listener);
  ASSERT_TRUE(second.code.has_value()) << "the launch kept running beside the holder of the guard";
  EXPECT_EQ(*second.code, 1);
  EXPECT_NE(second.error.find("Quorvel is already running, but it did not take this launch"), std::string::npos)
      << second.error;
  // It stopped before start-up: no log of its own.
  EXPECT_FALSE(std::filesystem::exists(home.log_file()));
}

}  // namespace
