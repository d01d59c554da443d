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

// The web service's address this run: QUORVEL_SERVICE_URL when set, else
// the built-in one.
std::string service_address();

// `url` as an upload address may be: a web address (utils/web_address.h),
// https, or plain http to this machine only while the web service is plain
// http to this machine (the updater's rule). Else why, without the address
// (it may carry a token).
utils::Result<std::string> check_upload_address(std::string_view url);

// The endpoints with the built-in service's address replaced by `service`.
std::vector<std::string> endpoints_at(std::vector<std::string> endpoints, const std::string& service);

// The pages' content security policy: scripts only from the program's own
// scheme; connections to it and to `service`; images from it, data:, blob:
// and `service`; styles and fonts from it (styles also inline: the pages'
// components set theirs so); nothing else.
std::string content_security_policy(const std::string& service);

// Tells every page the address (window.__QUORVEL_SERVICE__), which the
// pages take over their built-in one.
framework::Plugin service_page_value(const std::string& service);

}  // namespace zembro_lib::context
