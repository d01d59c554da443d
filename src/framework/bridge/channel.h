#pragma once
// A callback a page hands to a command for a stream of messages (download
// progress, for example). The page passes `__QUORVEL__.channel(onmessage)`
// as an argument; it travels as {"__channel__": id} and each `send` calls
// `onmessage` in that page with the value, in the order sent.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace framework {

class Channel {
 public:
  // Nothing when `value` is not a channel argument.
  static std::optional<Channel> from_arg(const App& app, const std::string& window_label, const nlohmann::json& value);
  Channel(App app, std::string window_label, std::uint64_t id);

  // Delivers in the page; false when the window is gone. Waits until the page
  // has been handed the message, which keeps a fast sender in step.
  bool send(const nlohmann::json& message) const;

  const std::string& window_label() const { return label_; }
  std::uint64_t id() const { return id_; }

 private:
  App app_;
  std::string label_;
  std::uint64_t id_;
};

}  // namespace framework
