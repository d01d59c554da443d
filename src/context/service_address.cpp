#include "context/service_address.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "framework/updater/updater.h"
#include "utils/build_values.h"

namespace zembro_lib::context {

utils::Result<std::string> parse_service_url(std::string_view value) {
  std::string url(value);
  while (url.ends_with('/')) url.pop_back();
  // A path, query or fragment would be glued in front of the pages' own paths.
  const auto scheme_end = url.find("://");
  const bool bare = scheme_end != std::string::npos &&
                    url.find_first_of("/?#", scheme_end + 3) == std::string::npos;
  if (!bare || !framework::updater::transport_allowed(url, false))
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

std::vector<std::string> endpoints_at(std::vector<std::string> endpoints, const std::string& service) {
  const std::string built_in = utils::build_values::standin_url();
  for (auto& endpoint : endpoints)
    if (endpoint.starts_with(built_in + "/")) endpoint.replace(0, built_in.size(), service);
  return endpoints;
}

framework::Plugin service_page_value(const std::string& service) {
  framework::Plugin p;
  p.name = "service";
  p.page_script = "Object.defineProperty(window, '__QUORVEL_SERVICE__', {value: " + nlohmann::json(service).dump() +
                  ", writable: false, configurable: false});";
  return p;
}

}  // namespace zembro_lib::context
