#pragma once
// The one check on an address that leaves the program for another program
// (the browser through the URL opener): http or https with a host, printable
// ASCII only, so the opener and the browser cannot read it as anything else
// (a file, an option, another handler's scheme, two arguments).

#include <string>
#include <string_view>

#include "utils/result.h"

namespace zembro_lib::utils::web_address {

// The address itself when it may leave; otherwise the reason, which names at
// most the scheme (the address may carry a secret in its query).
Result<std::string> check(std::string_view address);

// The scheme of an address for a log line: lower case, at most 16
// characters of [a-z0-9+.-], "schemeless" when there is none.
std::string scheme_for_log(std::string_view address);

}  // namespace zembro_lib::utils::web_address
