#pragma once
// Calls one command of a framework service or of the program directly, as
// the bridge would, and waits for its answer.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace test_support {

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;
  std::string error() const { return ok || !value.is_string() ? "" : value.get<std::string>(); }
};

using Handler = std::function<bool(framework::App&, framework::Invocation&)>;

// Hands one call to `handler` (a service's command function, or the
// program's command table) and waits up to `timeout` for its answer.
inline Answer call_handler(const Handler& handler, framework::App& app, const std::string& command,
                           nlohmann::json args = nlohmann::json::object(), const std::string& label = "main",
                           std::chrono::seconds timeout = std::chrono::seconds(10)) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  framework::Invocation call;
  call.command = command;
  call.args = std::move(args);
  call.window_label = label;
  call.responder = framework::Responder(
      [answer](bool ok, nlohmann::ordered_json value) { answer->set_value({ok, std::move(value)}); });
  try {
    if (!handler(app, call)) return {false, "unknown command " + command};
  } catch (const std::exception& e) {
    call.responder.reject(e.what());
  }
  if (future.wait_for(timeout) != std::future_status::ready) return {false, "no answer"};
  return future.get();
}

inline Answer call_plugin(const framework::Plugin& plugin, framework::App& app, const std::string& command,
                          nlohmann::json args = nlohmann::json::object(), const std::string& label = "main") {
  return call_handler(plugin.command, app, command, std::move(args), label);
}

}  // namespace test_support
