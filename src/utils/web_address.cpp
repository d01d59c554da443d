#include "utils/web_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace zembro_lib::utils::web_address {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The scheme before the first colon, when the address starts with one.
std::optional<std::string_view> scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const auto scheme = address.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::all_of(scheme.begin(), scheme.end(), is_scheme_char))
    return std::nullopt;
  return scheme;
}

bool is_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A browser reads a host whose last label is a number ("127.1", "0x7f.1",
// "2130706433", "010.0.0.1") as an IPv4 address in a form of its own;
// only the plain dotted form reads the same everywhere.
bool reads_as_another_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const auto last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  const bool hex = (last.starts_with("0x") || last.starts_with("0X")) &&
                   std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex && !all_digits(last)) return false;
  in_addr v4{};
  char printed[INET_ADDRSTRLEN];
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &v4) != 1 || !::inet_ntop(AF_INET, &v4, printed, sizeof printed) ||
         text != printed;
}

// host[:port], the host a name, an IPv4 address or a bracketed IPv6 one.
bool is_authority(std::string_view authority) {
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string inside(authority.substr(1, close - 1));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, inside.c_str(), &v6) != 1) return false;
    host = authority.substr(0, close + 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char) || reads_as_another_number(host))
      return false;
  }
  if (authority.size() > host.size() && port.empty()) return false;  // "host:" with no port
  return port.empty() || (port.size() <= 5 && all_digits(port) && std::stoul(std::string(port)) <= 65535);
}

}  // namespace

Result<std::string> check(std::string_view address) {
  if (address.empty()) return Error{"the address is empty"};
  // A space would split it for a shell-minded handler; a control character
  // would forge a log line; other bytes read differently in each program.
  if (std::any_of(address.begin(), address.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f; }))
    return Error{"the address holds a space, a control character or a byte outside ASCII"};
  const auto scheme = scheme_of(address);
  // "-x", "~", "/etc/passwd", "page.html": options and paths, not addresses.
  if (!scheme) return Error{"the address has no scheme"};
  const std::string name = lower(*scheme);
  if (name != "http" && name != "https") return Error{"a " + scheme_for_log(address) + " address is not a web address"};
  auto rest = address.substr(scheme->size() + 1);
  // Browsers read a backslash as a slash: "https:\\evil" must not pass.
  if (!rest.starts_with("//") || rest.find('\\') != std::string_view::npos)
    return Error{"the " + name + " address has no host"};
  rest.remove_prefix(2);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Names before an "@" only disguise the host the browser goes to.
  if (authority.find('@') != std::string_view::npos) return Error{"the " + name + " address holds a user name"};
  if (!is_authority(authority)) return Error{"the " + name + " address has no valid host"};
  return name + std::string(address.substr(scheme->size()));
}

std::string scheme_for_log(std::string_view address) {
  const auto scheme = scheme_of(address);
  if (!scheme) return "schemeless";
  return lower(scheme->substr(0, 16));
}

}  // namespace zembro_lib::utils::web_address
