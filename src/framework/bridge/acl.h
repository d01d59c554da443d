#pragma once
// The command-access check: program commands pass; "plugin:" commands need a
// grant entry whose window pattern matches the calling window's label.

#include <optional>
#include <string>

#include "framework/context.h"

namespace framework::acl {

// "Command <key> not allowed by ACL": a call that may not run for its caller.
std::string refusal(const std::string& key);

// Nothing when the call may go on, else the refusal text.
std::optional<std::string> check_command(const Authority& authority, const std::string& key,
                                         const std::string& window_label, bool local_origin);

}  // namespace framework::acl
