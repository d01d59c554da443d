#pragma once
// Hands a web address to the user's default browser.
//
// Only http and https addresses go (utils/web_address.h). On X11: xdg-open
// with the address as its only argument, with the program's
// standard input and output; it is not waited for (a waiter reaps it).

#include <filesystem>
#include <string>

#include "utils/result.h"

namespace zembro_lib::platform {

// Why an address did not reach the browser.
struct OpenFailure {
  enum class Kind {
    refused,      // not a web address
    too_long,     // longer than a command line takes: it has to reach the browser another way
    not_started,  // the tool could not be started
  };
  Kind kind;
  std::string message;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Returns at once; a tool that cannot be started is ignored.
  virtual void open(const std::string& url) = 0;
  // As `open`, failing with the cause when the address does not go or the
  // tool cannot be started (its outcome is not waited for).
  virtual utils::Result<void, OpenFailure> open_checked(const std::string& url) {
    open(url);
    return {};
  }
  // Opens a page the program itself wrote (an absolute path of a private
  // file) as its file:// address; only the program's own code calls it.
  virtual utils::Result<void> open_own_file(const std::filesystem::path& page) {
    open("file://" + page.string());
    return {};
  }
};

// The system's, or the fake a test installed (fake/fake_guard.h).
UrlOpener& url_opener();

}  // namespace zembro_lib::platform
