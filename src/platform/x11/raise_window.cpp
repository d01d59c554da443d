// Runs the raising script with /bin/sh; the script drives xdotool and reads
// window geometry with xwininfo.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <vector>

#include "platform/raise_window.h"
#include "platform/replaceable.h"
#include "platform/x11/connection.h"
#include "utils/child_environment.h"
#include "utils/process_lifetime.h"
#include "utils/text.h"

namespace zembro_lib::platform {
namespace {

// Arguments: process id, title, x, y, width, height, a flag the caller always
// sets. Labels go to standard error, like the log lines of the original tool.
constexpr const char* raising_script = R"script(#!/bin/sh
# Brings a window of another application to the front with xdotool.
set -f
pid=$1
title=$2
bounds_x=$3
bounds_y=$4
bounds_width=$5
bounds_height=$6
flag=$7
# Bounds come in points; xwininfo tells pixels.
scale=${QUORVEL_POINT_SCALE:-1}
case $scale in ''|*[!0-9]*|0) scale=1 ;; esac
echo "processId: $pid" >&2
echo "windowTitle: $title" >&2
echo "boundsX: $bounds_x" >&2
echo "boundsY: $bounds_y" >&2
echo "boundsWidth: $bounds_width" >&2
echo "boundsHeight: $bounds_height" >&2
[ "$flag" = true ] || [ "$flag" = false ] || { echo "not a boolean: $flag" >&2; exit 1; }

windows=$(xdotool search --onlyvisible --pid "$pid")
set -- $windows
if [ "$#" -eq 0 ]; then
  echo "no window of process $pid" >&2
  exit 1
fi
echo "appWindowsCount: $#" >&2

found=
if [ "$#" -eq 1 ]; then
  found=$1
else
  for window in "$@"; do
    name=$(xdotool getwindowname "$window") || continue
    case $name in
      *"$title"*) ;;
      *) continue ;;
    esac
    # xwininfo, since xdotool counts the frame offset twice for managed windows.
    info=$(xwininfo -id "$window") || continue
    x=$(printf '%s\n' "$info" | sed -n 's/^ *Absolute upper-left X: *//p')
    y=$(printf '%s\n' "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')
    width=$(printf '%s\n' "$info" | sed -n 's/^ *Width: *//p')
    height=$(printf '%s\n' "$info" | sed -n 's/^ *Height: *//p')
    [ -n "$x" ] && [ -n "$y" ] && [ -n "$width" ] && [ -n "$height" ] || continue
    # Whole points, cut toward zero as the window list gives them.
    x=$((x / scale)) y=$((y / scale)) width=$((width / scale)) height=$((height / scale))
    if [ "$x" = "$bounds_x" ] && [ "$y" = "$bounds_y" ] && [ "$width" = "$bounds_width" ] &&
       [ "$height" = "$bounds_height" ]; then
      found=$window
      break
    fi
  done
fi

if [ -n "$found" ]; then
  xdotool windowactivate "$found" windowraise "$found" || exit 1
  echo "--found window--" >&2
else
  # No window matches: the application still comes to the front.
  xdotool windowactivate "$1" || exit 1
fi
)script";

constexpr std::string_view point_scale_variable = "QUORVEL_POINT_SCALE=";

struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads both pipes to their ends at once, so a chatty child never blocks.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

class X11WindowRaiser final : public WindowRaiser {
 public:
  RaiseResult run(const RaiseArguments& arguments) override {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);  // $TMPDIR, else /tmp
    if (ec) return RaiseFailure{RaiseFailure::Kind::temp_not_created, {}};
    std::string pattern = (folder / "quorvel-raise-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return RaiseFailure{RaiseFailure::Kind::temp_not_created, {}};
    TempFile file{pattern};
    const bool written = write_all(fd, raising_script, std::strlen(raising_script));
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) return RaiseFailure{RaiseFailure::Kind::temp_not_written, {}};
    return run_script(file.path, arguments);
  }

 private:
  static RaiseResult run_script(const std::string& path, const RaiseArguments& arguments) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return RaiseFailure{RaiseFailure::Kind::not_started, std::strerror(errno)};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      const int saved = errno;
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return RaiseFailure{RaiseFailure::Kind::not_started, std::strerror(saved)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> words{"/bin/sh", path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The script turns the pixels it reads into points with the one scale
    // every bound is given in.
    std::vector<std::string> variables{std::string(point_scale_variable) + std::to_string(std::lround(x11::scale_factor()))};
    for (auto& v : utils::child_environment())
      if (!std::string_view(v).starts_with(point_scale_variable)) variables.push_back(std::move(v));
    auto envp = utils::environment_pointers(variables);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      return RaiseFailure{RaiseFailure::Kind::not_started, std::strerror(rc)};
    }
    std::string out, err;
    drain(out_pipe[0], err_pipe[0], out, err);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return RaiseFailure{RaiseFailure::Kind::script_failed, utils::text::lossy_utf8(err)};
  }
};

}  // namespace

WindowRaiser& window_raiser() { return Replaceable<WindowRaiser>::current<X11WindowRaiser>(); }

}  // namespace zembro_lib::platform
