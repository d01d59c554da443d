#pragma once
// How the core tells the pages something: an event name and a JSON payload,
// sent to every window. Production code emits through the application; tests
// put a recorder in its place.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zembro_lib::events {

using Emitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The process-wide emitter; emits are dropped until one is set.
void set_emitter(Emitter emitter);
void emit(const std::string& event, const nlohmann::json& payload);

}  // namespace zembro_lib::events
