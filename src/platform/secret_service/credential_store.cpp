// The Secret Service of the Linux desktop (GNOME Keyring, KWallet, ...)
// through libsecret's synchronous calls, which run their own D-Bus loop and so
// work from any thread.

#include <libsecret/secret.h>


#include "platform/credential_store.h"
#include "platform/replaceable.h"

namespace zembro_lib::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "app.quorvel.desktop";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// The store's message as a failure, freeing the error. libsecret keeps its
// connection to the service that answered first; after a failure it is
// dropped, so the next call reaches a service that has started (again) since.
// The calls are serialised by their one caller, the credentials keeper.
utils::Result<void> checked(GError* error) {
  if (!error) return {};
  secret_service_disconnect();
  utils::Error failure{error->message ? error->message : "the credential store failed"};
  g_error_free(error);
  return failure;
}

class SecretServiceStore final : public CredentialStore {
 public:
  utils::Result<std::optional<std::string>> get(const std::string& name) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (auto failed = checked(error); !failed) return utils::Error{failed.error()};
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> value(secret);
    secret_password_free(secret);  // wipes libsecret's copy
    return value;
  }

  utils::Result<void> set(const std::string& name, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Quorvel " + name;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                       nullptr, &error, "name", name.c_str(), nullptr);
    if (auto failed = checked(error); !failed) return failed;
    if (!stored) return utils::Error{"the credential store did not keep " + name};
    return {};
  }

  utils::Result<void> remove(const std::string& name) override {
    GError* error = nullptr;
    // False without an error: nothing was stored under the name.
    secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    return checked(error);
  }
};

}  // namespace

CredentialStore& credential_store() { return Replaceable<CredentialStore>::current<SecretServiceStore>(); }

}  // namespace zembro_lib::platform
