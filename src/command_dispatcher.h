#pragma once
// The program's own command table: names, argument reading, and whether a
// call runs on the main thread or as a task.

#include <string>
#include <vector>

#include "framework/app.h"

namespace zembro_lib {

// Answers false for a name that is not in the table (the framework rejects
// the call); true otherwise, whatever becomes of the call.
bool command_dispatcher(framework::App& app, framework::Invocation& invocation);

// The names of the table, in table order.
const std::vector<std::string>& command_names();

}  // namespace zembro_lib
