// Opens web addresses with xdg-open, without waiting for it.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/url_opener.h"
#include "platform/replaceable.h"
#include "utils/child_environment.h"
#include "utils/debug_log.h"
#include "utils/web_address.h"

namespace zembro_lib::platform {
namespace {

class X11UrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override {
    if (const auto opened = open_checked(url); !opened)
      utils::debug_log::dropped("zembro_lib::platform::x11::url_opener", "the browser could not be started",
                                opened.failure().message);
  }

  utils::Result<void, OpenFailure> open_checked(const std::string& url) override {
    // xdg-open hands a file path, an option or any scheme to whatever is
    // registered for it: only a web address goes.
    auto checked = utils::web_address::check(url);
    if (!checked) return OpenFailure{OpenFailure::Kind::refused, checked.error()};
    return start(std::move(checked).value());
  }

  utils::Result<void> open_own_file(const std::filesystem::path& page) override {
    if (!page.is_absolute()) return utils::Error{"not an absolute path"};
    if (auto started = start("file://" + page.string()); !started) return utils::Error{started.failure().message};
    return {};
  }

 private:
  static utils::Result<void, OpenFailure> start(std::string argument) {
    std::string tool = "xdg-open";
    char* argv[] = {tool.data(), argument.data(), nullptr};
    auto variables = utils::child_environment();
    auto envp = utils::environment_pointers(variables);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp.data()); error != 0) {
      // One argument is held to 128 KiB, all of them with the environment to a share of the stack.
      if (error == E2BIG)
        return OpenFailure{OpenFailure::Kind::too_long, "the address of " + std::to_string(argument.size()) +
                                                            " bytes is too long for a command line"};
      return OpenFailure{OpenFailure::Kind::not_started, std::strerror(error)};
    }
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
