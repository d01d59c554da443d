// Hostile addresses for what leaves the program: the web-address check, the
// scheme in its log line, the private forwarding page, and a page's log text
// kept on one line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/open_url.h"
#include "utils/text.h"
#include "utils/web_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace address = zembro_lib::utils::web_address;
  const auto checked = address::check(text);
  if (checked) {
    const std::string& passed = checked.value();
    // What passes is one printable argument with a web scheme, and passes again unchanged.
    for (const char c : passed)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) std::abort();
    if (!passed.starts_with("http://") && !passed.starts_with("https://")) std::abort();
    const auto again = address::check(passed);
    if (!again || again.value() != passed) std::abort();
    // The forwarding page holds the address only in its escaped forms.
    const auto page = zembro_lib::services::open_url::forwarding_page(passed);
    if (page.find("</script>") != page.rfind("</script>")) std::abort();
  }
  const auto scheme = address::scheme_for_log(text);
  if (scheme.size() > 16 && scheme != "schemeless") std::abort();
  for (const char c : zembro_lib::utils::text::one_line(text))
    if (c == '\n' || c == '\r') std::abort();
  return 0;
}
