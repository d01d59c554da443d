// Closing any handle the pages hold (open files, stores).

#include "framework/services/args.h"
#include "framework/services/plugins.h"

namespace framework::plugins {

Plugin resources() {
  Plugin p;
  p.name = "resources";
  p.command = [](App& app, Invocation& call) {
    if (call.command != "close") return false;
    app.resources().close(services::rid_arg(call.args));
    call.responder.resolve(nullptr);
    return true;
  };
  return p;
}

}  // namespace framework::plugins
