#pragma once
// The guide web service's address. A build talks to its built-in one (the
// local stand-in, build_values::standin_url); QUORVEL_SERVICE_URL, read at
// start, points one run elsewhere: the pages' web address and the update
// endpoints on the built-in address follow it. The tests start their own
// stand-in on a free port this way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "utils/result.h"

namespace zembro_lib::context {

inline constexpr const char* kServiceVariable = "QUORVEL_SERVICE_URL";

// `value` as a service address without a trailing slash: an http(s) URL with
// a host, plain http only to this machine (the updater's rule). Fails with a
// text naming the variable otherwise.
utils::Result<std::string> parse_service_url(std::string_view value);

// QUORVEL_SERVICE_URL of this process: none when unset or empty.
utils::Result<std::optional<std::string>> service_override();

// The endpoints with the built-in service's address replaced by `service`.
std::vector<std::string> endpoints_at(std::vector<std::string> endpoints, const std::string& service);

// Tells every page the address (window.__QUORVEL_SERVICE__), which the
// pages take over their built-in one.
framework::Plugin service_page_value(const std::string& service);

}  // namespace zembro_lib::context
