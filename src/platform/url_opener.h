#pragma once
// Hands a URL to the user's default browser.
//
// On X11: xdg-open with the URL as its only argument, with the program's
// standard input and output; it is not waited for (a waiter reaps it).

#include <optional>
#include <string>

namespace zembro_lib::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Returns at once; a tool that cannot be started is ignored.
  virtual void open(const std::string& url) = 0;
  // As `open`, answering the system's error text when the tool cannot be
  // started (nothing when it was started; its outcome is not waited for).
  virtual std::optional<std::string> open_checked(const std::string& url) {
    open(url);
    return std::nullopt;
  }
};

// The system's, or the fake a test installed (fake/fake_guard.h).
UrlOpener& url_opener();

}  // namespace zembro_lib::platform
