// Events between pages through the core. The core delivers every event to
// every window (or to one window for emit_to); each page's bridge hands it
// to the listeners registered there, so listen/unlisten only acknowledge.

#include <atomic>

#include "framework/services/args.h"
#include "framework/services/plugins.h"

namespace framework::plugins {

Plugin event() {
  Plugin p;
  p.name = "event";
  auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
  p.command = [next_id](App& app, Invocation& call) {
    const auto& a = call.args;
    if (call.command == "listen") {
      services::string_arg(a, "event");
      call.responder.resolve(next_id->fetch_add(1));
      return true;
    }
    if (call.command == "unlisten") {
      services::string_arg(a, "event");
      call.responder.resolve(nullptr);
      return true;
    }
    if (call.command == "emit") {
      app.emit(services::string_arg(a, "event"), a.value("payload", nlohmann::json()));
      call.responder.resolve(nullptr);
      return true;
    }
    if (call.command == "emit_to") {
      const std::string event = services::string_arg(a, "event");
      std::string target;
      if (a.contains("target") && a["target"].is_string())
        target = a["target"].get<std::string>();
      else if (a.contains("target") && a["target"].is_object())
        target = services::string_arg(a["target"], "label");
      else
        throw std::invalid_argument("invalid argument `target`: expected a window label");
      app.emit_to(target, event, a.value("payload", nlohmann::json()));
      call.responder.resolve(nullptr);
      return true;
    }
    return false;
  };
  return p;
}

}  // namespace framework::plugins
