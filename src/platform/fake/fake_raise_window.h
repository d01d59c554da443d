#pragma once

#include <mutex>
#include <vector>

#include "platform/raise_window.h"
#include "platform/fake/fake_guard.h"

namespace zembro_lib::platform::fake {

// Records every run and answers the outcome set by the test (success unless
// it sets a failure).
class FakeWindowRaiser final : public WindowRaiser {
 public:
  RaiseResult outcome;
  std::vector<RaiseArguments> runs;

  RaiseResult run(const RaiseArguments& arguments) override {
    std::lock_guard lock(mutex_);
    runs.push_back(arguments);
    return outcome;
  }

 private:
  std::mutex mutex_;
};

}  // namespace zembro_lib::platform::fake
