#pragma once
// Calls one command of a framework service directly, as the bridge would,
// and waits for its answer.

#include <chrono>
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

inline Answer call_plugin(const framework::Plugin& plugin, framework::App& app, const std::string& command,
                          nlohmann::json args = nlohmann::json::object(), const std::string& label = "main") {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  framework::Invocation call;
  call.command = command;
  call.args = std::move(args);
  call.window_label = label;
  call.responder = framework::Responder(
      [answer](bool ok, nlohmann::ordered_json value) { answer->set_value({ok, std::move(value)}); });
  try {
    if (!plugin.command(app, call)) return {false, "unknown command " + command};
  } catch (const std::exception& e) {
    call.responder.reject(e.what());
  }
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer"};
  return future.get();
}

}  // namespace test_support
