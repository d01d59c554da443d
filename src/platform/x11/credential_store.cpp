// The Secret Service of the Linux desktop (GNOME Keyring, KWallet, ...)
// through libsecret's synchronous calls, which run their own D-Bus loop and so
// work from any thread.

#include <libsecret/secret.h>

#include <atomic>

#include "platform/credential_store.h"
#include "utils/process_lifetime.h"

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

// Throws with the store's message and frees the error. libsecret keeps its
// connection to the service that answered first; after a failure it is
// dropped, so the next call reaches a service that has started (again) since.
// The calls are serialised by their one caller, the credentials keeper.
void check(GError* error) {
  if (!error) return;
  secret_service_disconnect();
  CredentialStoreError failure(error->message ? error->message : "the credential store failed");
  g_error_free(error);
  throw failure;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& name) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    check(error);
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);  // wipes libsecret's copy
    return value;
  }

  void set(const std::string& name, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Quorvel " + name;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                       nullptr, &error, "name", name.c_str(), nullptr);
    check(error);
    if (!stored) throw CredentialStoreError("the credential store did not keep " + name);
  }

  void remove(const std::string& name) override {
    GError* error = nullptr;
    // False without an error: nothing was stored under the name.
    secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    check(error);
  }
};

std::atomic<CredentialStore*> replacement{nullptr};

}  // namespace

CredentialStore& credential_store() {
  static auto& system = utils::process_lifetime<SecretServiceStore>();  // detached threads reach it
  CredentialStore* r = replacement.load();
  return r ? *r : system;
}

void set_credential_store(CredentialStore* r) { replacement.store(r); }

}  // namespace zembro_lib::platform
