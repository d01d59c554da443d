#pragma once
// Debug lines from the layers below the framework's log (the platform): the
// core points the sink at the log at start-up; until then they go nowhere.

#include <exception>
#include <functional>
#include <string_view>

namespace zembro_lib::utils::debug_log {

using Sink = std::function<void(std::string_view target, std::string_view message)>;

void set_sink(Sink sink);
void write(std::string_view target, std::string_view message);
// A failure passed over on purpose: "<what>: <the reason>".
void dropped(std::string_view target, std::string_view what, std::string_view reason);
void dropped(std::string_view target, std::string_view what, const std::exception& e);

}  // namespace zembro_lib::utils::debug_log
