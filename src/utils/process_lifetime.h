#pragma once
// Objects that detached threads reach (docs/threads.md). Such a thread may
// still run while the process exits, so the object must not be destroyed
// with the other statics: it is made on first use and lives to the end of
// the process.

namespace zembro_lib::utils {

// The one `T` of the process. `Tag` tells two objects of one type apart.
template <typename T, typename Tag = T>
T& process_lifetime() {
  static T* const object = new T();
  return *object;
}

}  // namespace zembro_lib::utils
