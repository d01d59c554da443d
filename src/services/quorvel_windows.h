#pragma once
// The four secondary windows the program opens at run time.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/window/config.h"

namespace zembro_lib::services::windows {

struct CaptureTargetPicker {
  std::optional<std::uint32_t> target_type;  // written into the log line only
};
struct RecordingPanel {
  std::optional<bool> always_on_top;  // absent means on
};
struct PermissionsSettings {};
struct About {};

using QuorvelWindow = std::variant<CaptureTargetPicker, RecordingPanel, PermissionsSettings, About>;

// The JSON form of the "window" argument; throws command_args::ReadError.
QuorvelWindow from_json(const nlohmann::json& value);
// "CaptureTargetPicker { target_type: None }", "RecordingPanel { always_on_top: Some(true) }", "About".
std::string debug_text(const QuorvelWindow& window);

std::string label(const QuorvelWindow& window);
std::string route(const QuorvelWindow& window);

// Where the panel goes on a primary monitor of W x H points.
struct Position {
  double x;
  double y;
};
Position recording_panel_position(double width_points, double height_points);

// The settings every secondary window is made with.
framework::WindowConfig window_builder(const QuorvelWindow& window, const std::string& route);
// The whole configuration `show` builds from, for a primary monitor.
framework::WindowConfig window_config(const QuorvelWindow& window, const framework::Monitor& primary);

std::optional<framework::Window> get(const QuorvelWindow& window, const framework::App& app);
// Throws std::runtime_error: no primary monitor, or the label is already open.
framework::Window show(const QuorvelWindow& window, const framework::App& app);
void close(const QuorvelWindow& window, const framework::App& app);
void hide(const QuorvelWindow& window, const framework::App& app);

// The command bodies; each answers null.
nlohmann::json show_window(const framework::App& app, const QuorvelWindow& window);
nlohmann::json close_window(const framework::App& app, const QuorvelWindow& window);
nlohmann::json hide_window(const framework::App& app, const QuorvelWindow& window);

}  // namespace zembro_lib::services::windows
