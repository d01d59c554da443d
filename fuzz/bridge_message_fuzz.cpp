// Hostile page messages: the bridge's message reader, the key check and the
// navigation decision on whatever text arrives.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/bridge/message.h"
#include "framework/webview/policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto message = framework::bridge_message::parse(text)) {
    framework::bridge_message::key_matches(message->key, "0123456789abcdef0123456789abcdef");
    (void)message->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  namespace policy = framework::webview_policy;
  for (const bool new_window : {false, true})
    (void)policy::decide(policy::Navigation{text, new_window, true, true});
  return 0;
}
