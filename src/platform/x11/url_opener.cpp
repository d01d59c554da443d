// Opens URLs with xdg-open, without waiting for it.

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/url_opener.h"
#include "utils/process_lifetime.h"

extern char** environ;

namespace zembro_lib::platform {
namespace {

class X11UrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override { open_checked(url); }

  std::optional<std::string> open_checked(const std::string& url) override {
    // xdg-open has no end-of-options marker: a leading dash would make the
    // text an option instead of the thing to open.
    if (url.starts_with("-")) return "the address starts with a dash";
    std::string tool = "xdg-open", argument = url;
    char* argv[] = {tool.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); error != 0)
      return std::strerror(error);
    // Reaped in the background so no zombie stays behind.
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return std::nullopt;
  }
};

std::atomic<UrlOpener*> replacement{nullptr};

}  // namespace

UrlOpener& url_opener() {
  static auto& system = utils::process_lifetime<X11UrlOpener>();  // detached threads reach it
  UrlOpener* r = replacement.load();
  return r ? *r : system;
}

void set_url_opener(UrlOpener* r) { replacement.store(r); }

}  // namespace zembro_lib::platform
