#pragma once
// The application context built into the executable: configuration, package
// information, command grants, the pages and the default window icon.

#include <string>
#include <vector>

#include "framework/context.h"

namespace zembro_lib::context {

framework::ApplicationContext build();

framework::Config configuration();
framework::WindowConfig main_window();
framework::PackageInfo package_info();
framework::Icon default_window_icon();  // window_icon(32)
framework::Authority authority();  // command grants and file scope
framework::Icon window_icon(int size);  // the program's artwork, size x size RGBA

// Values of the build (build_values.cpp).
std::string config_version();
std::vector<std::string> update_endpoints();  // tried in order
std::string update_pubkey();  // Base64 of the minisign public-key text

}  // namespace zembro_lib::context
