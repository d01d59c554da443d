// Opens URLs with xdg-open, without waiting for it.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/url_opener.h"
#include "platform/replaceable.h"
#include "utils/debug_log.h"

extern char** environ;

namespace zembro_lib::platform {
namespace {

class X11UrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override {
    if (const auto opened = open_checked(url); !opened)
      utils::debug_log::dropped("zembro_lib::platform::x11::url_opener", "the browser could not be started",
                                opened.error());
  }

  utils::Result<void> open_checked(const std::string& url) override {
    // xdg-open has no end-of-options marker: a leading dash would make the
    // text an option instead of the thing to open.
    if (url.starts_with("-")) return utils::Error{"the address starts with a dash"};
    std::string tool = "xdg-open", argument = url;
    char* argv[] = {tool.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); error != 0)
      return utils::Error{std::strerror(error)};
    // Reaped in the background so no zombie stays behind.
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

UrlOpener& url_opener() { return Replaceable<UrlOpener>::current<X11UrlOpener>(); }

}  // namespace zembro_lib::platform
