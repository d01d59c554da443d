#pragma once
// Hands a web address to the user's default browser.
//
// Only http and https addresses go (utils/web_address.h). On X11: xdg-open
// with the address as its only argument, with the program's
// standard input and output; it is not waited for (a waiter reaps it).

#include <string>

#include "utils/result.h"

namespace zembro_lib::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Returns at once; a tool that cannot be started is ignored.
  virtual void open(const std::string& url) = 0;
  // As `open`, failing with the system's error text when the tool cannot be
  // started (its outcome is not waited for).
  virtual utils::Result<void> open_checked(const std::string& url) {
    open(url);
    return {};
  }
};

// The system's, or the fake a test installed (fake/fake_guard.h).
UrlOpener& url_opener();

}  // namespace zembro_lib::platform
