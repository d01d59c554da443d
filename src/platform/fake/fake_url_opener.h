/*
 * Records each address handed to the browser instead of starting a tool; `start_fails` and
 * `longest` let a test make the checked paths fail, and each successful path ends in `open`, so
 * `opened` lists what would have gone out.
 */
#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/url_opener.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

class FakeUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  // Addresses longer than this do not fit a command line.
  std::size_t longest = std::numeric_limits<std::size_t>::max();
  // Set: the tool cannot be started, for this reason.
  std::optional<std::string> start_fails;

  void open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
  }
  utils::Result<void, OpenFailure> open_checked(const std::string& url) override {
    // The start failure is checked before the length, so it wins when both apply.
    if (start_fails) return OpenFailure{OpenFailure::Kind::not_started, *start_fails};
    if (url.size() > longest) return OpenFailure{OpenFailure::Kind::too_long, "too long for a command line"};
    open(url);
    return {};
  }
  utils::Result<void> open_own_file(const std::filesystem::path& page) override {
    if (start_fails) return utils::Error{*start_fails};
    open("file://" + page.string());
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace zembro_lib::platform::fake
