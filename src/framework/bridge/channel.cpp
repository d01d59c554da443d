/*
 * Lets a command push messages to a page-side callback. from_arg recognises a {"__channel__": id}
 * argument, and send looks the window up by label on every call, then evaluates a script that
 * passes the id and JSON to the page.
 */
#include "framework/bridge/channel.h"

namespace framework {

std::optional<Channel> Channel::from_arg(const App& app, const std::string& window_label, const nlohmann::json& value) {
  // Negative ids are refused before the unsigned read below.
  if (!value.is_object() || !value.contains("__channel__") || !value["__channel__"].is_number_integer() ||
      value["__channel__"].get<std::int64_t>() < 0)
    return std::nullopt;
  return Channel(app, window_label, value["__channel__"].get<std::uint64_t>());
}

Channel::Channel(App app, std::string window_label, std::uint64_t id)
    : app_(std::move(app)), label_(std::move(window_label)), id_(id) {}

bool Channel::send(const nlohmann::json& message) const {
  auto window = app_.get_window(label_);
  if (!window) return false;
  // Invalid UTF-8 in strings is replaced instead of throwing, so the dump itself cannot fail.
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  try {
    window->eval("window.__QUORVEL__&&window.__QUORVEL__.__message(" + std::to_string(id_) + "," + text + ")");
    return true;
  } catch (const std::runtime_error&) {
    return false;  // closed meanwhile
  }
}

}  // namespace framework
