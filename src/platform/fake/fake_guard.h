#pragma once
// Installs a fake in place of a platform interface for one scope and puts back
// what was there before when the scope ends.
//
//   zembro_lib::platform::fake::FakePermissions permissions;
//   zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::Permissions> guard(permissions);

#include "platform/replaceable.h"

namespace zembro_lib::platform::fake {

template <typename Interface>
class FakeGuard {
 public:
  explicit FakeGuard(Interface& fake) : previous_(Replaceable<Interface>::replace(&fake)) {}
  ~FakeGuard() { Replaceable<Interface>::replace(previous_); }
  FakeGuard(const FakeGuard&) = delete;
  FakeGuard& operator=(const FakeGuard&) = delete;

 private:
  Interface* previous_;
};

}  // namespace zembro_lib::platform::fake
