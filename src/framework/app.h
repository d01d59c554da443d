#pragma once
// The webview application: windows by label, the page bridge (commands in,
// events out), the framework services (plugins), the task runtime and the
// event loop. Every call here may be made from any thread; window work is
// carried out on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge/resources.h"
#include "framework/context.h"
#include "framework/paths.h"
#include "framework/window/config.h"

namespace framework {

// The version the framework reports to the pages ("plugin:app|framework_version").
inline constexpr const char* kFrameworkVersion = "1.0.0";

class App;

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

struct Monitor {
  std::string name;
  int x = 0;  // position and size in device pixels
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
};

// Answers one page call exactly once; later answers are ignored. Safe to use
// and to copy across threads; the answer is delivered on the main thread.
// Answers keep their keys in insertion order.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, nlohmann::ordered_json value)>;
  Responder() = default;
  explicit Responder(Deliver deliver);
  void resolve(nlohmann::ordered_json value) const;
  void reject(const std::string& error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;  // for a plugin: the command name without "plugin:<service>|"
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  Responder responder;
};

class Window {
 public:
  Window(std::shared_ptr<struct AppState> app, std::string label);
  const std::string& label() const { return label_; }

  // Each runs on the main thread and waits for it; throws std::runtime_error
  // when the window no longer exists.
  void show() const;
  void hide() const;
  void close() const;  // asks the window to close
  void set_focus() const;
  void minimize() const;
  void unminimize() const;
  bool is_visible() const;
  bool is_minimized() const;
  bool is_focused() const;
  bool is_loaded() const;  // the page has finished loading
  void maximize() const;
  void unmaximize() const;
  bool is_maximized() const;
  bool is_decorated() const;
  bool is_resizable() const;
  bool is_closable() const;
  bool is_minimizable() const;
  bool is_maximizable() const;
  std::string title() const;
  double scale_factor() const;
  Size inner_size() const;  // device pixels: the page's area
  Size outer_size() const;  // device pixels: with the window manager's frame
  Position inner_position() const;  // device pixels on the screen
  Position outer_position() const;
  void set_size(Size points) const;  // inner size
  void set_position(Position points) const;  // of the frame
  void center() const;
  // Lets the window manager move the window with the pointer until the
  // button is released; for drag regions of frameless windows.
  void start_dragging() const;
  // Opens the page's web inspector; nothing when developer extras are off
  // (webview_policy::developer_extras).
  void open_devtools() const;
  bool has_devtools() const;
  // The GtkWindow*, for the framework's own services; use on the main thread only.
  void* native() const;
  // Runs a script in the window's page; used by tests and the bridge.
  void eval(const std::string& script) const;

 private:
  std::shared_ptr<struct AppState> app_;
  std::string label_;
};

using CommandHandler = std::function<bool(App&, Invocation&)>;

// A framework service: its commands are reached as "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  std::function<void(App&)> setup;    // in registration order, before the windows exist
  CommandHandler command;              // answer false for an unknown command
  std::string page_script;             // runs in every page after the bridge, before the page's own scripts
};

class App {
 public:
  explicit App(std::shared_ptr<AppState> state);
  // An application with no windows and no event loop: tasks run, emits and
  // window work go nowhere. For tests of command handling.
  static App headless(ApplicationContext context);

  std::optional<Window> get_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  // Builds a window with its page; throws std::runtime_error when the label is taken.
  Window build_window(const WindowConfig& config) const;
  // Throws std::runtime_error when the display cannot be asked.
  std::optional<Monitor> primary_monitor() const;

  // Events reach each window in the order they were sent, along with the
  // answers to its calls (bridge/outbox.h).
  void emit(const std::string& event, const nlohmann::json& payload) const;  // to every window
  // To every window as well, but it may wait a few milliseconds to go along
  // with others: for what comes in great numbers and nothing waits for (log records).
  void emit_unhurried(const std::string& event, const nlohmann::json& payload) const;
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const;

  void spawn(std::function<void()> task) const;  // on the task runtime
  void run_on_main(std::function<void()> work) const;  // queued, not waited for
  void run_on_main_sync(const std::function<void()>& work) const;  // waits; runs at once on the main thread

  const PathResolver& path() const;
  const ApplicationContext& context() const;
  Resources& resources() const;

  void exit(int code) const;  // ends the event loop; `run` answers the code
  // Asks the application to end, as SIGTERM, SIGINT and SIGHUP do: its
  // termination handler runs once (Builder::on_termination), or without one
  // the event loop ends with 0. `why` names the cause for the log.
  void terminate(const std::string& why) const;
  void restart() const;

 private:
  std::shared_ptr<AppState> state_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin plugin);
  Builder& setup(std::function<void(App&)> hook);
  Builder& invoke_handler(CommandHandler handler);
  // Where a web address goes that the user followed in a page (a link, a
  // new window); the window keeps its page either way.
  Builder& on_web_link(std::function<void(const std::string&)> open);
  // What ending on request does (SIGTERM, SIGINT, SIGHUP from the event
  // loop, not from a signal handler, or App::terminate): called once on the
  // main thread with the cause ("SIGTERM"); it must end with App::exit.
  // Later requests are logged and dropped.
  using Termination = std::function<void(App&, const std::string& why)>;
  Builder& on_termination(Termination handler);

  // Initialises GTK, sets the services up in order, creates the configured
  // windows, calls the set-up hook and runs the event loop on this thread.
  // Answers the exit code; throws std::runtime_error when the application
  // cannot be built.
  int run(ApplicationContext context);

 private:
  std::vector<Plugin> plugins_;
  std::function<void(App&)> setup_;
  CommandHandler handler_;
  std::function<void(const std::string&)> open_web_link_;
  Termination on_termination_;
};

}  // namespace framework
