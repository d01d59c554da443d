// What the framework tells the pages about the program: the package
// information and the default window icon.

#include "framework/bridge/base64.h"
#include "framework/services/plugins.h"

namespace framework::plugins {

Plugin app_info() {
  Plugin p;
  p.name = "app";
  p.command = [](App& app, Invocation& call) {
    const auto& context = app.context();
    if (call.command == "version") {
      // Each known command answers a plain value; an unknown one returns false and leaves the call
      // unanswered.
      call.responder.resolve(context.package.version);
    } else if (call.command == "name") {
      call.responder.resolve(context.package.name);
    } else if (call.command == "framework_version") {
      call.responder.resolve(kFrameworkVersion);
    } else if (call.command == "default_window_icon") {
      const Icon& icon = context.default_window_icon;
      // The pixels must be exactly 4 bytes each: a 16×16 icon needs 1024 bytes. A zero width or
      // any other size answers null.
      if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        call.responder.resolve(nullptr);
      } else {
        nlohmann::ordered_json answer;
        answer["width"] = icon.width;
        answer["height"] = icon.height;
        // The pixels travel as Base64 text under "rgba"; ordered_json keeps width, height, rgba in
        // that order.
        answer["rgba"] = base64::encode(icon.rgba);
        call.responder.resolve(std::move(answer));
      }
    } else {
      return false;
    }
    return true;
  };
  return p;
}

}  // namespace framework::plugins
