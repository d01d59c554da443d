#pragma once
// The system's credential store: short secret texts kept by name, outside
// the program's own files.
//
// On Linux: the desktop's Secret Service over D-Bus (libsecret), one item per
// name in the default collection under the schema "app.quorvel.desktop" with
// the attribute name=<name>.

#include <optional>
#include <string>

#include "utils/result.h"

namespace zembro_lib::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Each fails when the store cannot be reached or refuses the operation,
  // with the store's own message (which never holds a stored value); each
  // may block while the store asks the user to unlock it.
  virtual utils::Result<std::optional<std::string>> get(const std::string& name) = 0;
  virtual utils::Result<void> set(const std::string& name, const std::string& value) = 0;
  virtual utils::Result<void> remove(const std::string& name) = 0;  // a missing name is no failure
};

// The system's, or the fake a test installed (fake/fake_guard.h).
CredentialStore& credential_store();

}  // namespace zembro_lib::platform
