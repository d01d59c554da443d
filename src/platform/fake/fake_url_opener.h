#pragma once

#include <mutex>
#include <vector>

#include "platform/url_opener.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

class FakeUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  void open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
  }

 private:
  std::mutex mutex_;
};

}  // namespace zembro_lib::platform::fake
