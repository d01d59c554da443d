#pragma once
// The system's credential store: short secret texts kept by name, outside
// the program's own files.
//
// On Linux: the desktop's Secret Service over D-Bus (libsecret), one item per
// name in the default collection under the schema "app.quorvel.desktop" with
// the attribute name=<name>.

#include <optional>
#include <stdexcept>
#include <string>

namespace zembro_lib::platform {

// The store could not be reached or refused the operation. The text is the
// store's own message and never holds a stored value.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Each throws CredentialStoreError; may block while the store asks the user
  // to unlock it.
  virtual std::optional<std::string> get(const std::string& name) = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;
  virtual void remove(const std::string& name) = 0;  // a missing name is no failure
};

// The system's, or the fake a test installed (fake/fake_guard.h).
CredentialStore& credential_store();

}  // namespace zembro_lib::platform
