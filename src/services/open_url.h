#pragma once
// Opens a web address in the user's default browser.

#include <string>

namespace zembro_lib::services::open_url {

// Starts the opener and returns at once. Anything but an http or https
// address (utils/web_address.h) is refused: logged by its scheme alone and
// thrown as std::invalid_argument, which the command hands to the page.
void open_url(const std::string& url);

}  // namespace zembro_lib::services::open_url
