// Window queries and actions of the pages. The target is the calling window
// unless the argument `label` names another. Sizes and positions answer in
// device pixels ({width, height}, {x, y}); set_size and set_position take
// {value: {width, height}} / {value: {x, y}} in points, or the same inside
// {"Logical": ...} or {"Physical": ...}.

#include <map>

#include "framework/services/args.h"
#include "framework/services/plugins.h"

namespace framework::plugins {
namespace {
using nlohmann::ordered_json;

ordered_json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
ordered_json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }

// The {value} argument in points: plain, Logical or Physical.
std::pair<double, double> points(const Window& w, const nlohmann::json& args, const char* first, const char* second) {
  // Physical values are divided by the window's scale factor: {"Physical": {"width": 1600,
  // "height": 1200}} at factor 2 gives 800x600 points; plain and Logical values pass through.
  const nlohmann::json& value = services::object_arg(args, "value");
  const nlohmann::json* inner = &value;
  double divide = 1;
  // Logical is checked first, so a value holding both keys uses Logical.
  if (value.contains("Logical")) {
    inner = &value["Logical"];
  } else if (value.contains("Physical")) {
    inner = &value["Physical"];
    divide = w.scale_factor();
  }
  // Integers pass `is_number` and convert to double; a missing or non-numeric member throws naming
  // both expected keys.
  if (!inner->is_object() || !inner->contains(first) || !(*inner)[first].is_number() || !inner->contains(second) ||
      !(*inner)[second].is_number())
    throw std::invalid_argument(std::string("invalid argument `value`: expected {") + first + ", " + second + "}");
  return {(*inner)[first].get<double>() / divide, (*inner)[second].get<double>() / divide};
}

using Body = std::function<ordered_json(const App&, const Window&, const nlohmann::json&)>;

// Wraps a no-argument const member of `Window` as a `Body` that answers null; each member pointer
// gives its own capture-free lambda.
template <void (Window::*action)() const>
Body act() {
  return [](const App&, const Window& w, const nlohmann::json&) {
    (w.*action)();
    return ordered_json();
  };
}

// Like `act`, but answers the member's result of type `R` converted to JSON.
template <typename R, R (Window::*query)() const>
Body ask() {
  return [](const App&, const Window& w, const nlohmann::json&) { return ordered_json((w.*query)()); };
}

// Built on first use; the plugin looks the command up here before anything else, so an entry in
// this table is all a command needs to be reachable.
const std::map<std::string, Body>& bodies() {
  static const std::map<std::string, Body> table = {
      {"show", act<&Window::show>()},
      {"hide", act<&Window::hide>()},
      {"close", act<&Window::close>()},
      {"set_focus", act<&Window::set_focus>()},
      {"minimize", act<&Window::minimize>()},
      {"unminimize", act<&Window::unminimize>()},
      {"maximize", act<&Window::maximize>()},
      {"unmaximize", act<&Window::unmaximize>()},
      {"center", act<&Window::center>()},
      {"start_dragging", act<&Window::start_dragging>()},
      {"internal_toggle_maximize",
       [](const App&, const Window& w, const nlohmann::json&) {
         // A window that cannot be maximized is left as it is; otherwise its maximized state is
         // flipped.
         if (w.is_maximizable()) w.is_maximized() ? w.unmaximize() : w.maximize();
         return ordered_json();
       }},
      {"set_size",
       [](const App&, const Window& w, const nlohmann::json& a) {
         const auto [width, height] = points(w, a, "width", "height");
         w.set_size({width, height});
         return ordered_json();
       }},
      {"set_position",
       [](const App&, const Window& w, const nlohmann::json& a) {
         const auto [x, y] = points(w, a, "x", "y");
         w.set_position({x, y});
         return ordered_json();
       }},
      {"is_visible", ask<bool, &Window::is_visible>()},
      {"is_minimized", ask<bool, &Window::is_minimized>()},
      {"is_maximized", ask<bool, &Window::is_maximized>()},
      {"is_focused", ask<bool, &Window::is_focused>()},
      {"is_decorated", ask<bool, &Window::is_decorated>()},
      {"is_resizable", ask<bool, &Window::is_resizable>()},
      {"is_closable", ask<bool, &Window::is_closable>()},
      {"is_minimizable", ask<bool, &Window::is_minimizable>()},
      {"is_maximizable", ask<bool, &Window::is_maximizable>()},
      {"title", ask<std::string, &Window::title>()},
      {"scale_factor", ask<double, &Window::scale_factor>()},
      {"inner_size", [](const App&, const Window& w, const nlohmann::json&) { return size_json(w.inner_size()); }},
      {"outer_size", [](const App&, const Window& w, const nlohmann::json&) { return size_json(w.outer_size()); }},
      {"inner_position",
       [](const App&, const Window& w, const nlohmann::json&) { return position_json(w.inner_position()); }},
      {"outer_position",
       [](const App&, const Window& w, const nlohmann::json&) { return position_json(w.outer_position()); }},
      {"theme", [](const App&, const Window&, const nlohmann::json&) { return ordered_json("light"); }},
      {"get_all_windows",
       [](const App& app, const Window&, const nlohmann::json&) { return ordered_json(app.window_labels()); }},
      {"primary_monitor",
       [](const App& app, const Window&, const nlohmann::json&) {
         // Null when no primary monitor is known.
         const auto m = app.primary_monitor();
         if (!m) return ordered_json();
         ordered_json answer;
         answer["name"] = m->name;
         answer["position"] = {{"x", m->x}, {"y", m->y}};
         answer["size"] = {{"width", m->width}, {"height", m->height}};
         answer["scaleFactor"] = m->scale_factor;
         return answer;
       }},
  };
  return table;
}

}  // namespace

Plugin window() {
  Plugin p;
  p.name = "window";
  p.command = [](App& app, Invocation& call) {
    auto it = bodies().find(call.command);
    // Unknown commands answer false before any window lookup, so they fail no window check.
    if (it == bodies().end()) return false;
    // `label` picks another window; without it the calling window is the target.
    const std::string label = services::optional_string_arg(call.args, "label").value_or(call.window_label);
    auto w = app.get_window(label);
    // A label naming no window throws `runtime_error`.
    if (!w) throw std::runtime_error("window not found: " + label);
    call.responder.resolve(it->second(app, *w, call.args));
    return true;
  };
  return p;
}

}  // namespace framework::plugins
