#pragma once
// The values a build sets (CMake cache and project settings), defined in a
// source the build generates (cmake/build_values.cpp.in).

#include <string>
#include <vector>

namespace zembro_lib::utils::build_values {

const char* product_name();
const char* executable_name();
const char* package_version();  // the package's; the pages see config_version
const char* identifier();
const char* sentry_dsn();       // empty: crash reporting off
const char* config_version();   // the version the pages show and the updater compares
std::vector<std::string> update_endpoints();  // tried in order
const char* standin_url();      // the built-in guide web service, without a trailing slash
const char* update_pubkey();    // Base64 of the minisign public-key text

}  // namespace zembro_lib::utils::build_values
