#pragma once
// Opens a URL in the user's default browser.

#include <string>

namespace zembro_lib::services::open_url {

// Starts the opener and returns at once; logs nothing.
void open_url(const std::string& url);

}  // namespace zembro_lib::services::open_url
