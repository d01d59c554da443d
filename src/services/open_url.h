#pragma once
// Opens a web address in the user's default browser.

#include <filesystem>
#include <string>

namespace zembro_lib::services::open_url {

// Starts the opener and returns at once. Anything but an http or https
// address (utils/web_address.h) is refused: logged by its scheme alone and
// thrown as std::invalid_argument, which the command hands to the page.
void open_url(const std::string& url);

// As `open_url` for an address that holds a secret (the sign-in code): the
// browser is handed a private page in `folder` (made 0700; the page 0600)
// that forwards it to the address, so the secret never shows in a command
// line. The page written before is removed. Throws std::runtime_error when
// the page cannot be written.
void open_url_privately(const std::string& url, const std::filesystem::path& folder);

// The forwarding page's HTML.
std::string forwarding_page(const std::string& url);

}  // namespace zembro_lib::services::open_url
