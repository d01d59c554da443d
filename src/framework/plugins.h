#pragma once
// The framework services, each a plugin reached from the pages as
// "plugin:<name>|<command>".

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace framework::plugins {

// Crash-report bridge: the pages' report envelopes and breadcrumbs go to the
// core's error-reporting client.
Plugin sentry_bridge();

// A service that is registered under its name and answers no command yet.
Plugin registered(std::string name);

// Logging: opens "<stem>.log" in the application's log folder, forwards every
// record to the pages as "log://log", and takes the pages' own records.
Plugin log(std::string stem = "quorvel", std::uintmax_t size_limit = 500000);

// Process control: exit with a code, restart.
Plugin process();

// Global shortcuts in the "CmdOrCtrl+Shift+Alt+I" form; the handler gets
// the shortcut's text form and whether it was pressed (else released).
using ShortcutHandler = std::function<void(App&, const std::string& shortcut, bool pressed)>;
Plugin global_shortcut(std::vector<std::string> shortcuts, ShortcutHandler handler);

// Single-instance guard: a later launch hands its arguments and working
// folder to the running program (called on a task) and exits 0.
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
Plugin single_instance(SecondInstanceHandler on_second);

// Login item: a launch entry that would start the program with `args`.
Plugin autostart(std::vector<std::string> args);

}  // namespace framework::plugins
