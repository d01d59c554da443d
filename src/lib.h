#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace zembro_lib {

// The whole start-up; answers the process exit code.
int run();

// `run` with a hook called after the set-up hook, for tests that drive the
// started program from inside.
int run_with(const std::function<void(framework::App&)>& after_setup);

// "Quorvel@0.5.4": the crash-report release name.
const std::string& release();

void setup_hook(framework::App& app);
// The global-shortcut handler and its main-window action.
void shortcut_handler(framework::App& app, const std::string& shortcut, bool pressed);
void on_short(framework::App& app);
void on_second_instance(const framework::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zembro_lib
