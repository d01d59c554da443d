#include "services/open_url.h"

#include <stdexcept>

#include "framework/log.h"
#include "platform/url_opener.h"
#include "utils/web_address.h"

namespace zembro_lib::services::open_url {

void open_url(const std::string& url) {
  auto checked = utils::web_address::check(url);
  if (!checked) {
    static const auto log = framework::log::get("zembro_lib::services::open_url");
    log->info("refused to open a {} address: {}", utils::web_address::scheme_for_log(url), checked.error());
    throw std::invalid_argument("refused to open the address: " + checked.error());
  }
  platform::url_opener().open(checked.value());
}

}  // namespace zembro_lib::services::open_url
