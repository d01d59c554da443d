// The values a build sets: the version the pages show and the updater
// compares, the update endpoints and the update-signing key. They sit in a
// file of their own so that a program can be linked with other values (the
// release tests build a newer version signed with their own key) without
// compiling anything else again.

#include "context/context.h"

namespace zembro_lib::context {

std::string config_version() { return QUORVEL_CONFIG_VERSION; }

std::vector<std::string> update_endpoints() { return {QUORVEL_UPDATE_ENDPOINT_BUCKET, QUORVEL_UPDATE_ENDPOINT_SERVICE}; }

std::string update_pubkey() { return QUORVEL_UPDATE_PUBKEY; }

}  // namespace zembro_lib::context
