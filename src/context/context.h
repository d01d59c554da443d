#pragma once
// The application context built into the executable: configuration, package
// information, command grants, the pages and the default window icon.

#include "framework/context.h"

namespace zembro_lib::context {

framework::ApplicationContext build();

framework::Config configuration();
framework::WindowConfig main_window();
framework::PackageInfo package_info();
framework::Icon default_window_icon();  // 32 x 32 RGBA
framework::Authority authority();  // command grants and file scope

}  // namespace zembro_lib::context
