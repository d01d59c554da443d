#pragma once
// The environment the programs this one starts get (the browser opener, the
// raising script): this process's, without WebKit's and JavaScriptCore's
// variables (the inspector servers among them) and the program's own
// debugging switch, which would open an inspector in whatever they start.

#include <string>
#include <string_view>
#include <vector>

namespace zembro_lib::utils {

bool is_debugging_variable(std::string_view entry);  // "NAME=value"

// "NAME=value" entries, for posix_spawn's envp.
std::vector<std::string> child_environment();

// Pointers into `entries`, ending with a null one.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

}  // namespace zembro_lib::utils
