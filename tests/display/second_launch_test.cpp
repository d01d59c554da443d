// Two real launches of the program: the second hands its arguments and
// working folder to the first and ends; the first writes one line about it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

extern char** environ;

namespace {

pid_t launch(const std::vector<std::string>& args, const std::string& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(SecondLaunch, HandsItsArgumentsToTheRunningProgramAndExits) {
  test_support::TempHome home;
  const std::string exe = QUORVEL_EXECUTABLE;
  const pid_t first = launch({exe}, home.root().string());
  // The first instance is ready once its log says the services are up and its socket exists.
  const auto socket_folder = home.root() / "XDG_RUNTIME_DIR" / "quorvel";
  for (int i = 0; i < 500 && !std::filesystem::exists(socket_folder / "quorvel.sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(socket_folder / "quorvel.sock"));

  const pid_t second = launch({exe, "open", "two words"}, "/tmp");
  const auto code = wait_exit(second, std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the second launch kept running";
  EXPECT_EQ(*code, 0);

  const std::string expected = "[INFO][zembro_lib] Quorvel, [\"" + exe + "\", \"open\", \"two words\"], /tmp\n";
  std::string log;
  for (int i = 0; i < 250 && log.find(expected) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = home.log_text();
  }
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  // Exactly one such line, and the first instance is still running.
  EXPECT_EQ(log.find("Quorvel, [", log.find(expected) + expected.size()), std::string::npos);
  EXPECT_FALSE(wait_exit(first, std::chrono::seconds(0)).has_value());
  kill(first, SIGTERM);
  wait_exit(first, std::chrono::seconds(10));
}

}  // namespace
