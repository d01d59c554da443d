#pragma once
// How the core reaches an interface of this layer: through its accessor
// (`capture_library()`, `permissions()`, ...), which answers the system's
// implementation unless a test has put another in its place
// (fake/fake_guard.h).

#include <atomic>

#include "utils/process_lifetime.h"

namespace zembro_lib::platform {

template <typename Interface>
class Replaceable {
 public:
  // The replacement if one is installed, else the system's `System`, made on
  // first use and kept to the end of the process (detached threads reach it).
  template <typename System>
  static Interface& current() {
    Interface* replacement = replacement_.load();
    return replacement ? *replacement : utils::process_lifetime<System>();
  }

  // Puts `replacement` in place (nullptr: the system's again) and answers the
  // one it replaced.
  static Interface* replace(Interface* replacement) { return replacement_.exchange(replacement); }

 private:
  static inline std::atomic<Interface*> replacement_{nullptr};
};

}  // namespace zembro_lib::platform
