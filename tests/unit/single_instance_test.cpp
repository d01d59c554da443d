/*
 * Tests the single-instance guard, where the first launch listens on a private Unix socket and
 * each later launch hands its arguments and working folder to it. Real later launches are copies
 * of this test binary, forked to run only SingleInstanceChild.Run. They are steered by
 * QUORVEL_TEST_SINGLE_INSTANCE_ variables and report back through exit codes. Other peers are raw
 * socket clients that write hand-built wire messages. The fixture gathers delivered launches under
 * a mutex and a condition variable, and the guard's tasks run on a one-thread TaskRuntime.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/runtime/tasks.h"
#include "framework/session/single_instance.h"
#include "support/wait.h"
#include "unit/scoped_env.h"

// The parent's environment is copied from here into each child, minus the test variables.
extern char** environ;

namespace framework {
// Lets gtest print a Launch as its args and cwd in failure messages.
void PrintTo(const Launch& launch, std::ostream* os) {
  *os << "{args " << testing::PrintToString(launch.args) << ", cwd " << testing::PrintToString(launch.cwd) << "}";
}
}  // namespace framework

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::Launch;
using framework::SingleInstance;

// A launched copy of this test binary runs SingleInstanceChild.Run, which
// reads what to do from these variables.
constexpr const char* kSocketVar = "QUORVEL_TEST_SINGLE_INSTANCE_SOCKET";
constexpr const char* kModeVar = "QUORVEL_TEST_SINGLE_INSTANCE_MODE";
constexpr const char* kPeersVar = "QUORVEL_TEST_SINGLE_INSTANCE_PEERS";
constexpr const char* kGateVar = "QUORVEL_TEST_SINGLE_INSTANCE_GATE";  // a descriptor to read EOF from first
// Selects only the child test, which skips itself in a normal run because the socket and mode
// variables are missing there.
constexpr const char* kChildFilter = "--gtest_filter=SingleInstanceChild.Run";

// Exit codes of the child.
constexpr int kHandedOver = 0;
constexpr int kBecameFirst = 3;
constexpr int kFailed = 4;
constexpr int kRefused = 5;  // a running instance was found, but did not get this launch
// With 8 racing launches, the winner receives the other 7 and exits with 17.
constexpr int kWinnerBase = 10;  // a race winner answers this plus the launches it got

// The mode decides what happens. "second" reports whether acquire made it first (3) or handed over
// (0). "crash" exits at once with the guard alive. "race" has the winner count the launches it
// receives. _Exit skips destructors, so the guard never removes its socket.
TEST(SingleInstanceChild, Run) {
  const char* socket = std::getenv(kSocketVar);
  const char* mode_text = std::getenv(kModeVar);
  if (!socket || !mode_text) GTEST_SKIP() << "runs only as a launched second process";
  const std::string mode = mode_text;
  std::atomic<int> received{0};
  // read blocks until the parent closes the pipe's write end, then returns EOF, so all racers call
  // acquire at nearly the same moment.
  if (const char* gate = std::getenv(kGateVar)) {
    char byte;
    [[maybe_unused]] const auto n = ::read(std::atoi(gate), &byte, 1);
  }
  try {
    auto guard = SingleInstance::acquire(socket, [&](auto, auto) { ++received; }, [](auto task) { task(); });
    if (mode == "second") std::_Exit(guard ? kBecameFirst : kHandedOver);
    // Ends with the guard alive, like a program that crashed: nothing is cleaned up.
    if (mode == "crash") std::_Exit(guard ? 0 : kHandedOver + 1);
    if (mode == "race") {
      if (!guard) std::_Exit(kHandedOver);
      // The peers minus this process: 8 launches leave 7 others to wait for.
      const int others = std::atoi(std::getenv(kPeersVar)) - 1;
      test_support::wait_until([&] { return received >= others; }, 20s);
      // A stray extra launch would show in the count.
      test_support::nothing_for(200ms, [&] { return received > others; });
      std::_Exit(kWinnerBase + received);
    }
  } catch (const framework::HandOverError& e) {
    std::fprintf(stderr, "not handed over: %s\n", e.what());
    std::_Exit(kRefused);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "acquire failed: %s\n", e.what());
  }
  std::_Exit(kFailed);
}

// The executable from /proc/self/exe, the child filter, then extra. The first instance should
// receive exactly these as the later launch's args.
std::vector<std::string> child_args(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe").string(), kChildFilter};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Starts this binary again as a later launch in `cwd`.
pid_t start_child(const std::string& mode, const fs::path& socket, const fs::path& cwd,
                  const std::vector<std::string>& extra = {}, int peers = 0, int gate = -1) {
  const auto args = child_args(extra);
  std::vector<std::string> env;
  // Inherited test variables are dropped so that each child sees only the values set below.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("QUORVEL_TEST_SINGLE_INSTANCE_")) env.emplace_back(*e);
  env.push_back(std::string(kSocketVar) + "=" + socket.string());
  env.push_back(std::string(kModeVar) + "=" + mode);
  env.push_back(std::string(kPeersVar) + "=" + std::to_string(peers));
  if (gate >= 0) env.push_back(std::string(kGateVar) + "=" + std::to_string(gate));
  // The pointer arrays borrow c_str of args and env, so both vectors must outlive execve. Building
  // them before fork leaves the child only chdir, execve and _exit.
  auto pointers = [](const std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (const auto& s : strings) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
  };
  auto argv = pointers(args);
  auto envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Codes 90 and 91 tell a failed chdir or a failed exec apart from the child's own exit codes.
    if (::chdir(cwd.c_str()) != 0) ::_exit(90);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(91);
  }
  return pid;
}

// The child's exit code, or -1 when it had to be killed.
int wait_exit(pid_t pid, std::chrono::seconds timeout = 40s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Big-endian four bytes, for example 9 gives "\0\0\0\x09".
std::string u32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A message in the documented wire format: the working directory first.
std::string message(const std::vector<std::string>& strings) {
  std::string body = u32(static_cast<std::uint32_t>(strings.size()));
  for (const auto& s : strings) body += u32(static_cast<std::uint32_t>(s.size())) + s;
  return u32(static_cast<std::uint32_t>(body.size())) + body;
}

// errno is saved across close, so the caller sees connect's own error, such as the ECONNREFUSED
// checked on a stale socket.
int raw_connect(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Everything the listener sends back until it closes; nullopt if it stays open.
std::optional<std::string> read_answer(int fd) {
  // Each read waits at most 10 s, so a listener that never closes yields nullopt instead of
  // hanging the test.
  std::string answer;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;  // closed, or reset because our bytes went unread
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the folder with mode 0700; the default-path test relies on that.
    char pattern[] = "/tmp/single_instance_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    socket_ = root_ / "app" / "app.sock";
    // The space checks that a working folder with a space arrives whole.
    cwd_ = root_ / "cwd with space";
    fs::create_directories(cwd_);
  }
  void TearDown() override {
    // The guard is reset first, so its listener stops before its socket and folder are removed.
    guard_.reset();
    fs::remove_all(root_);
  }

  SingleInstance::Executor executor() {
    return [this](std::function<void()> task) { runtime_.spawn(std::move(task)); };
  }
  SingleInstance::OnSecond callback() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      launches_.push_back({std::move(args), std::move(cwd)});
      arrived_.notify_all();
    };
  }
  void become_first() {
    // This process's own launch, which is never delivered to the callback.
    guard_ = SingleInstance::acquire(socket_, callback(), executor(), Launch{{"first"}, "/"});
    ASSERT_TRUE(guard_.has_value());
  }
  std::size_t launch_count() {
    std::lock_guard lock(mutex_);
    return launches_.size();
  }
  // Waits for `count` launches, then a little more so that a duplicate shows.
  std::vector<Launch> launches_after(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 15s, [&] { return launches_.size() >= count; });
    arrived_.wait_for(lock, 200ms, [&] { return launches_.size() > count; });
    return launches_;
  }
  // Runs a real later launch and checks that its arguments and folder arrive once.
  void expect_second_launch_arrives(const std::vector<std::string>& extra) {
    const auto before = launch_count();
    EXPECT_EQ(wait_exit(start_child("second", socket_, cwd_, extra)), kHandedOver);
    const auto launches = launches_after(before + 1);
    ASSERT_EQ(launches.size(), before + 1);
    // The folder arrives in canonical form, so cwd_ is canonicalised before the comparison.
    EXPECT_EQ(launches.back(), (Launch{child_args(extra), fs::canonical(cwd_).string()}));
  }

  fs::path root_;
  fs::path socket_;
  fs::path cwd_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Launch> launches_;
  framework::TaskRuntime runtime_{1, 1s};
  std::optional<SingleInstance> guard_;  // last: stops before what its callback uses
};

TEST_F(SingleInstanceTest, LaterLaunchHandsItsArgumentsAndFolderToTheFirst) {
  become_first();
  // An empty string, an argument with a space and bytes that are not UTF-8 must all arrive byte
  // for byte.
  expect_second_launch_arrives({"--autostart", "two words", "", "not \xff\xfe utf-8"});
  expect_second_launch_arrives({});
}

TEST_F(SingleInstanceTest, SocketIsPrivateAndRemovedWithTheGuard) {
  become_first();
  struct stat info {};
  ASSERT_EQ(::lstat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The socket is 0600 and its folder 0700, open to no one but the owner.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(socket_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(guard_->path(), socket_);

  guard_.reset();
  // symlink_status counts a link or a dangling entry too, so nothing at all may be left at the
  // path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  // The next launch is the first again.
  become_first();
}

// The guard removes only the socket file it created. A socket bound later under the same name
// survives the reset.
TEST_F(SingleInstanceTest, GuardLeavesAFileItDoesNotOwn) {
  become_first();
  // Someone removed our file and another socket took the name.
  ASSERT_EQ(::unlink(socket_.c_str()), 0);
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  guard_.reset();
  EXPECT_TRUE(fs::is_socket(socket_));
  ::close(other);
}

// The crash child leaves a socket file that nobody listens on, so connect is refused. acquire must
// then take the name over.
TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsTakenOver) {
  ASSERT_EQ(wait_exit(start_child("crash", socket_, cwd_)), 0);
  ASSERT_TRUE(fs::is_socket(socket_));
  EXPECT_EQ(raw_connect(socket_), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  become_first();
  expect_second_launch_arrives({"after crash"});
}

// Three rounds, each over a fresh stale socket. Exactly one racer wins and receives the other 7
// launches (exit 17); the other seven exit 0.
TEST_F(SingleInstanceTest, RacingLaunchesOverAStaleSocketElectOneInstance) {
  constexpr int kLaunches = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(wait_exit(start_child("crash", socket_, cwd_)), 0);
    // All launches wait at a gate and start together when it closes.
    int gate[2];
    // Both ends close on exec, then the read end is made inheritable again. Only the write end
    // stays out of the children, so closing it in the parent gives them EOF.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    ::fcntl(gate[0], F_SETFD, 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kLaunches; ++i) children.push_back(start_child("race", socket_, cwd_, {}, kLaunches, gate[0]));
    ::close(gate[0]);
    // Lets them all reach the gate; a child blocked there shows no sign of it.
    std::this_thread::sleep_for(300ms);
    ::close(gate[1]);
    std::vector<int> codes;
    for (const auto pid : children) codes.push_back(wait_exit(pid));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kHandedOver), kLaunches - 1) << testing::PrintToString(codes);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kWinnerBase + kLaunches - 1), 1)
        << testing::PrintToString(codes);
  }
}

struct BadPeer {
  const char* name;
  std::string bytes;
  bool stays_silent = false;  // keeps the connection open without a word
};

class SingleInstanceBadPeer : public SingleInstanceTest, public testing::WithParamInterface<BadPeer> {};

// A bad peer is half-closed and must see the connection closed without the accept byte. A real
// launch still arrives, and closing the bad peer late adds no launch.
TEST_P(SingleInstanceBadPeer, IsIgnoredAndTheNextLaunchStillArrives) {
  become_first();
  const int peer = raw_connect(socket_);
  ASSERT_GE(peer, 0);
  const auto& bytes = GetParam().bytes;
  if (!bytes.empty()) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  if (!GetParam().stays_silent) {
    ::shutdown(peer, SHUT_WR);
    // An empty string rather than nullopt: the listener closed the connection instead of leaving
    // it open.
    EXPECT_EQ(read_answer(peer), std::string()) << "a bad peer gets no confirmation";
  }
  expect_second_launch_arrives({"after", GetParam().name});
  ::close(peer);
  EXPECT_EQ(launches_after(1).size(), 1u);
}

// Each case breaks one rule of the wire format. "no_strings" has a body holding only a count of 0.
// "string_past_the_end" announces a 100-byte string in an 8-byte body.
// "fewer_strings_than_counted" counts 3 but has room for 2. "bytes_after_the_last_string" leaves
// one byte over.
const BadPeer kBadPeers[] = {
    {"disconnects_at_once", ""},
    {"partial_header", std::string("\0\0", 2)},
    {"body_shorter_than_announced", u32(100) + "abc"},
    {"over_the_size_limit", u32(SingleInstance::kMaxMessage + 1) + std::string(4096, 'x')},
    {"text_instead_of_a_message", "hello, is anybody there?\n"},
    {"no_strings", u32(4) + u32(0)},
    {"string_past_the_end", u32(8) + u32(1) + u32(100)},
    {"fewer_strings_than_counted", u32(12) + u32(3) + u32(0) + u32(0)},
    {"bytes_after_the_last_string", u32(9) + u32(1) + u32(0) + "x"},
    {"silent", "", true},
};

INSTANTIATE_TEST_SUITE_P(Peers, SingleInstanceBadPeer, testing::ValuesIn(kBadPeers),
                         [](const auto& test) { return std::string(test.param.name); });

// Nine arguments of 120 000 characters: more than one message holds.
std::vector<std::string> too_long_for_a_message() {
  std::vector<std::string> args;
  for (int i = 0; i < 9; ++i) args.push_back(std::to_string(i) + std::string(120000, 'x'));
  return args;
}

// With no instance running, the launch becomes first (exit 3). With one running, it is refused
// (exit 5) and nothing is delivered.
TEST_F(SingleInstanceTest, LaunchTooLongToHandOverIsRefusedAndNeverRunsBeside) {
  // With nobody running it is simply the first.
  EXPECT_EQ(wait_exit(start_child("second", socket_, cwd_, too_long_for_a_message())), kBecameFirst);
  become_first();
  EXPECT_EQ(wait_exit(start_child("second", socket_, cwd_, too_long_for_a_message())), kRefused);
  EXPECT_TRUE(launches_after(0).empty());
  // The guard goes on taking launches that fit.
  expect_second_launch_arrives({"fits"});
}

// acquire runs in this process against the fixture's own guard, and the oversized encoding throws
// HandOverError.
TEST_F(SingleInstanceTest, EncodingOverTheLimitFailsAsAHandOver) {
  become_first();
  try {
    SingleInstance::acquire(socket_, callback(), executor(), Launch{too_long_for_a_message(), "/"});
    FAIL() << "handed over";
  } catch (const framework::HandOverError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("too long to hand over"));
    EXPECT_THAT(e.what(), testing::HasSubstr("over the limit of 1048576 bytes"));
  }
  // Exactly at the limit still goes.
  const std::size_t fill = SingleInstance::kMaxMessage - 4 - (4 + 1) - 4;
  // An empty optional means the launch was handed over, not made first.
  EXPECT_FALSE(SingleInstance::acquire(socket_, callback(), executor(), Launch{{std::string(fill, 'a')}, "/"}));
  EXPECT_EQ(launches_after(1).size(), 1u);
}

// Silent peers past the number read at once, and rubbish, all held open:
// a real launch is still taken at once.
TEST_F(SingleInstanceTest, SilentAndRubbishPeersHoldUpNoLaterLaunch) {
  become_first();
  std::vector<int> held;
  for (int i = 0; i < 100; ++i) held.push_back(raw_connect(socket_));
  for (const std::string& rubbish : {u32(100) + "abc", std::string("\0\0", 2), std::string("hello\n")}) {
    const int fd = raw_connect(socket_);
    ASSERT_EQ(::send(fd, rubbish.data(), rubbish.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rubbish.size()));
    held.push_back(fd);
  }
  ASSERT_THAT(held, testing::Each(testing::Ge(0)));
  const auto started = std::chrono::steady_clock::now();
  expect_second_launch_arrives({"past the crowd"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (const int fd : held) ::close(fd);
}

// The first string of the message becomes cwd and the rest become args. The listener answers a
// single kAccepted byte and then closes.
TEST_F(SingleInstanceTest, MessageInTheWireFormatIsConfirmedAndDelivered) {
  become_first();
  const int peer = raw_connect(socket_);
  ASSERT_GE(peer, 0);
  const auto bytes = message({"/some/folder", "/usr/bin/Quorvel", "--autostart"});
  ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(read_answer(peer), std::string(1, static_cast<char>(SingleInstance::kAccepted)));
  ::close(peer);
  EXPECT_THAT(launches_after(1), testing::ElementsAre(Launch{{"/usr/bin/Quorvel", "--autostart"}, "/some/folder"}));
}

TEST_F(SingleInstanceTest, ConnectionsOfOtherUsersAreIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  become_first();
  // Open the way on purpose, so that only the peer check stands between.
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(socket_.parent_path(), fs::perms(0755));
  fs::permissions(socket_, fs::perms(0666));
  const auto bytes = message({"/", "intruder"});
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child switches to uid and gid 65534. It exits 0 when refused, 8 if it got an answer
    // byte, and 5 or 6 if its setup failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    const int fd = raw_connect(socket_);
    if (fd < 0) ::_exit(6);
    // The listener may drop us before the message is out: that is a refusal too.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) ::_exit(0);
    char answer = 0;
    ::_exit(::recv(fd, &answer, 1, 0) == 1 ? 8 : 0);
  }
  EXPECT_EQ(wait_exit(pid), 0);
  expect_second_launch_arrives({"own user"});
  ASSERT_EQ(launches_after(1).size(), 1u);
  EXPECT_THAT(launches_after(1)[0].args, testing::Not(testing::Contains("intruder")));
}

// Each case leaves the socket folder unsafe: open to others, a link even to a private folder, or a
// plain file. acquire must throw and leave no socket behind.
TEST_F(SingleInstanceTest, FolderOpenToOthersIsRefused) {
  const auto folder = socket_.parent_path();
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"writable by all", [&] { fs::create_directory(folder), fs::permissions(folder, fs::perms(0777)); }},
      {"writable by the group", [&] { fs::create_directory(folder), fs::permissions(folder, fs::perms(0770)); }},
      {"link to a private folder",
       [&] {
         fs::create_directory(root_ / "elsewhere");
         fs::create_directory_symlink(root_ / "elsewhere", folder);
       }},
      {"a file", [&] { std::fclose(std::fopen(folder.c_str(), "w")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made. For the link, this removes the link itself.
    fs::remove_all(folder);
    c.make();
    EXPECT_THROW(SingleInstance::acquire(socket_, callback(), executor(), Launch{{"x"}, "/"}), std::runtime_error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  }
}

// args[0] must resolve to this very binary, and cwd must be the current folder as given.
TEST_F(SingleInstanceTest, CurrentLaunchIsThisProcess) {
  const auto launch = Launch::current();
  ASSERT_FALSE(launch.args.empty());
  EXPECT_EQ(fs::canonical(launch.args[0]), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(launch.cwd, fs::current_path().string());
}

// When the runtime folder is private (0700), the socket lives in a "quorvel" folder inside it.
// Once the folder is world-writable and sticky (01777), the folder name gains the effective uid.
TEST_F(SingleInstanceTest, DefaultPathIsPerUserWhenTheRuntimeFolderIsShared) {
  ScopedEnv env;
  const framework::PathResolver paths("quorvel");
  env.set("XDG_RUNTIME_DIR", root_.string());  // mkdtemp made it 0700
  EXPECT_EQ(SingleInstance::default_path(paths), root_ / "quorvel" / "quorvel.sock");
  fs::permissions(root_, fs::perms(01777));
  EXPECT_EQ(SingleInstance::default_path(paths),
            root_ / ("quorvel-" + std::to_string(::geteuid())) / "quorvel.sock");
}

}  // namespace
