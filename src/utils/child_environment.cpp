/*
 * Builds a child's environment from this process's, leaving out WebKit, JavaScriptCore and the
 * program's inspector switch, and lays it out as a null-ended pointer array.
 */
#include "utils/child_environment.h"

extern char** environ;

namespace zembro_lib::utils {

bool is_debugging_variable(std::string_view entry) {
  return entry.starts_with("WEBKIT_") || entry.starts_with("JSC_") || entry.starts_with("QUORVEL_DEVTOOLS=");
}

std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  for (char** v = environ; v && *v; ++v)
    if (!is_debugging_variable(*v)) entries.emplace_back(*v);
  return entries;
}

// The pointers point into entries, which must outlive them and must not change size.
std::vector<char*> environment_pointers(std::vector<std::string>& entries) {
  std::vector<char*> pointers;
  pointers.reserve(entries.size() + 1);
  for (auto& e : entries) pointers.push_back(e.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace zembro_lib::utils
