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
framework::ServedFolder step_files();  // the step folder, streamed to the pages
framework::Icon window_icon(int size);  // the program's artwork, size x size RGBA

}  // namespace zembro_lib::context
