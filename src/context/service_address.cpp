#include "context/service_address.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "framework/updater/updater.h"
#include "utils/build_values.h"
#include "utils/web_address.h"

namespace zembro_lib::context {

utils::Result<std::string> parse_service_url(std::string_view value) {
  std::string url(value);
  while (url.ends_with('/')) url.pop_back();
  // One reading of the address: what the web address check takes is what a
  // browser's URL parser reads the same way (no backslash, space, user name
  // or numeric host in another form), so the pages go where the check looked.
  const bool one_reading = static_cast<bool>(utils::web_address::check(url));
  // A path, query or fragment would be glued in front of the pages' own paths.
  const auto scheme_end = url.find("://");
  const bool bare = scheme_end != std::string::npos &&
                    url.find_first_of("/?#", scheme_end + 3) == std::string::npos;
  if (!one_reading || !bare || !framework::updater::transport_allowed(url, false))
    return utils::Error{std::string(kServiceVariable) + " must be an https address, or http to this machine, " +
                        "with no path (for example http://127.0.0.1:8787), not \"" + std::string(value) + "\""};
  return url;
}

utils::Result<std::optional<std::string>> service_override() {
  const char* value = std::getenv(kServiceVariable);
  if (!value || !*value) return std::optional<std::string>{};
  auto url = parse_service_url(value);
  if (!url) return utils::Error{url.error()};
  return std::optional<std::string>{std::move(url).value()};
}

std::string service_address() {
  const auto service = service_override();
  return service && service.value() ? *service.value() : utils::build_values::standin_url();
}

utils::Result<std::string> check_upload_address(std::string_view url) {
  auto checked = utils::web_address::check(url);
  if (!checked) return checked;
  if (checked.value().starts_with("https:")) return checked;
  if (!framework::updater::transport_allowed(checked.value(), false))
    return utils::Error{"a plain http upload address must be on this machine"};
  if (!service_address().starts_with("http:"))
    return utils::Error{"a plain http upload address is taken only while the web service is plain http on this machine"};
  return checked;
}

std::vector<std::string> endpoints_at(std::vector<std::string> endpoints, const std::string& service) {
  const std::string built_in = utils::build_values::standin_url();
  for (auto& endpoint : endpoints)
    if (endpoint.starts_with(built_in + "/")) endpoint.replace(0, built_in.size(), service);
  return endpoints;
}

std::string content_security_policy(const std::string& service) {
  // 'self' is the program's own scheme (quorvel://localhost): the pages,
  // their scripts, styles, fonts and images, and the step files. The
  // service address passed the web address check, so it is one source
  // expression (no space, no ";").
  return "default-src 'none'; script-src 'self'; connect-src 'self' " + service + "; img-src 'self' data: blob: " +
         service + "; style-src 'self' 'unsafe-inline'; font-src 'self'; base-uri 'self'; form-action 'none'; "
         "frame-ancestors 'none'";
}

framework::Plugin service_page_value(const std::string& service) {
  framework::Plugin p;
  p.name = "service";
  p.page_script = "Object.defineProperty(window, '__QUORVEL_SERVICE__', {value: " + nlohmann::json(service).dump() +
                  ", writable: false, configurable: false});";
  return p;
}

}  // namespace zembro_lib::context
