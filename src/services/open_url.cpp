#include "services/open_url.h"

#include "platform/url_opener.h"

namespace zembro_lib::services::open_url {

void open_url(const std::string& url) { platform::url_opener().open(url); }

}  // namespace zembro_lib::services::open_url
