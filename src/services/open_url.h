#pragma once
// Opens a web address in the user's default browser.

#include <filesystem>
#include <string>

#include "framework/paths.h"

namespace zembro_lib::services::open_url {

// Starts the opener and returns at once. Anything but an http or https
// address (utils/web_address.h) is refused: logged by its scheme alone and
// thrown as std::invalid_argument, which the command hands to the page. An
// address too long for a command line goes as `open_url_privately` sends it,
// through a page in `forwarding_folder(paths)`. When nothing reached the browser (the
// tool could not be started) that is logged and thrown as
// std::runtime_error, never answered as done.
void open_url(const std::string& url, const framework::PathResolver& paths);

// Where the forwarding pages go: the application's runtime folder, else a
// folder in its cache. Throws std::runtime_error when there is neither.
std::filesystem::path forwarding_folder(const framework::PathResolver& paths);

// As `open_url` for an address that holds a secret (the sign-in code): the
// browser is handed a private page in `folder` (made 0700; the page 0600)
// that forwards it to the address, so the secret never shows in a command
// line. The page written before is removed. Throws std::runtime_error when
// the page cannot be written or the browser not started.
void open_url_privately(const std::string& url, const std::filesystem::path& folder);

// The forwarding page's HTML.
std::string forwarding_page(const std::string& url);

}  // namespace zembro_lib::services::open_url
