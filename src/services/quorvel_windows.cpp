#include "services/quorvel_windows.h"

#include <stdexcept>

#include "command_args.h"
#include "framework/log.h"

namespace zembro_lib::services::windows {
namespace {

const auto& logger() {
  static const auto l = framework::log::get("zembro_lib::services::windows");
  return l;
}

const std::vector<std::string_view> kVariants = {"CaptureTargetPicker", "RecordingPanel", "PermissionsSettings",
                                                 "About"};

struct Table {
  const char* label;
  const char* route;
  const char* title;
  double width;
  double height;
};

Table table(const QuorvelWindow& w) {
  static constexpr Table rows[] = {
      {"qv_target_picker", "/target-picker", "Select target", 800, 600},
      {"qv_recording_panel", "/recording-panel", "Quorvel", 300, 52},
      {"qv_permissions_settings", "/permissions-settings", "Quorvel", 600, 600},
      {"qv_about", "/about", "Quorvel", 270, 250},
  };
  return rows[w.index()];
}

template <typename Payload, typename Field>
Payload read_payload(const nlohmann::json& inner, const char* key, Field convert) {
  if (!inner.is_object()) command_args::invalid_type(inner, "struct variant");
  Payload p;
  if (auto it = inner.find(key); it != inner.end()) {
    auto& field = [&]() -> auto& {
      if constexpr (std::is_same_v<Payload, CaptureTargetPicker>) return p.target_type;
      else return p.always_on_top;
    }();
    field = convert(*it);
  }
  return p;
}

QuorvelWindow variant_of(std::string_view name, const nlohmann::json* inner) {
  const auto unit = [&](auto value) -> QuorvelWindow {
    if (inner && !inner->is_null()) command_args::invalid_type(*inner, "unit variant");
    return value;
  };
  const auto with_payload = [&](auto tag, const char* key, auto convert) -> QuorvelWindow {
    using Payload = decltype(tag);
    if (!inner) throw command_args::ReadError("invalid type: unit variant, expected struct variant");
    return read_payload<Payload>(*inner, key, convert);
  };
  if (name == "CaptureTargetPicker") return with_payload(CaptureTargetPicker{}, "target_type", command_args::read_optional_u32);
  if (name == "RecordingPanel") return with_payload(RecordingPanel{}, "always_on_top", command_args::read_optional_bool);
  if (name == "PermissionsSettings") return unit(PermissionsSettings{});
  if (name == "About") return unit(About{});
  command_args::unknown_variant(name, kVariants);
}

std::string optional_text(const std::optional<std::uint32_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
std::string optional_text(const std::optional<bool>& v) {
  return v ? std::string("Some(") + (*v ? "true" : "false") + ")" : "None";
}

}  // namespace

QuorvelWindow from_json(const nlohmann::json& value) {
  if (value.is_string()) return variant_of(value.get_ref<const std::string&>(), nullptr);
  if (!value.is_object()) command_args::invalid_type(value, "string or map");
  if (value.size() != 1) throw command_args::ReadError("invalid value: map, expected map with a single key");
  // Through an iterator of our own: the one items() makes ends with its
  // statement, and the key and value must outlive it.
  const auto entry = value.begin();
  return variant_of(entry.key(), &entry.value());
}

std::string debug_text(const QuorvelWindow& window) {
  if (auto* p = std::get_if<CaptureTargetPicker>(&window))
    return "CaptureTargetPicker { target_type: " + optional_text(p->target_type) + " }";
  if (auto* p = std::get_if<RecordingPanel>(&window))
    return "RecordingPanel { always_on_top: " + optional_text(p->always_on_top) + " }";
  return std::string(kVariants[window.index()]);
}

std::string label(const QuorvelWindow& window) { return table(window).label; }
std::string route(const QuorvelWindow& window) { return table(window).route; }

Position recording_panel_position(double width_points, double height_points) {
  // Not centred on the panel's own width: its middle sits 72 points right of
  // the screen's middle and its lower edge 112 points above the screen's.
  return {(width_points - 156) * 0.5, height_points - 44 - 120};
}

framework::WindowConfig window_builder(const QuorvelWindow& window, const std::string& page_route) {
  logger()->info("Calling window builder \"{}\"", page_route);
  const Table t = table(window);
  framework::WindowConfig c;
  c.label = t.label;
  c.url = page_route;
  c.title = t.title;
  c.width = t.width;
  c.height = t.height;
  c.visible = false;
  c.decorations = false;
  c.light_theme = true;
  c.shadow = true;
  c.accept_first_mouse = true;
  logger()->info("Returning builder");
  return c;
}

framework::WindowConfig window_config(const QuorvelWindow& window, const framework::Monitor& primary) {
  framework::WindowConfig c = window_builder(window, route(window));
  if (auto* panel = std::get_if<RecordingPanel>(&window)) {
    const auto pos = recording_panel_position(primary.width / primary.scale_factor, primary.height / primary.scale_factor);
    c.x = pos.x;
    c.y = pos.y;
    c.focus = false;
    c.always_on_top = panel->always_on_top.value_or(true);
    c.content_protected = true;
  } else {
    c.center = true;
    c.focus = true;
    c.always_on_top = false;
  }
  if (std::holds_alternative<About>(window)) {
    c.decorations = true;
    c.minimizable = false;
  }
  c.resizable = false;
  c.maximizable = false;
  c.maximized = false;
  c.shadow = true;
  return c;
}

std::optional<framework::Window> get(const QuorvelWindow& window, const framework::App& app) {
  return app.get_window(label(window));
}

framework::Window show(const QuorvelWindow& window, const framework::App& app) {
  const auto primary = app.primary_monitor();
  if (!primary) throw std::runtime_error("no primary monitor");
  const framework::WindowConfig config = window_config(window, *primary);
  framework::Window built = app.build_window(config);
  try {
    built.show();
  } catch (const std::exception&) {
    // Showing is best effort; the window exists either way.
  }
  return built;
}

void close(const QuorvelWindow& window, const framework::App& app) {
  if (auto w = get(window, app)) try {
      w->close();
    } catch (const std::exception&) {
    }
}

void hide(const QuorvelWindow& window, const framework::App& app) {
  if (auto w = get(window, app)) try {
      w->hide();
    } catch (const std::exception&) {
    }
}

nlohmann::json show_window(const framework::App& app, const QuorvelWindow& window) {
  logger()->info("Showing window, {}", debug_text(window));
  try {
    show(window, app);
  } catch (const std::exception&) {
    // The page gets null whatever happened; an open label keeps its window.
  }
  return nullptr;
}

nlohmann::json close_window(const framework::App& app, const QuorvelWindow& window) {
  logger()->info("Closing window, \"{}\"", label(window));
  close(window, app);
  return nullptr;
}

nlohmann::json hide_window(const framework::App& app, const QuorvelWindow& window) {
  logger()->info("Hiding window, \"{}\"", label(window));
  hide(window, app);
  return nullptr;
}

}  // namespace zembro_lib::services::windows
