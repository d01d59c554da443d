// The secondary windows: their JSON forms and the settings each is built with.

#include <gtest/gtest.h>

#include "command_args.h"
#include "services/quorvel_windows.h"

namespace w = zembro_lib::services::windows;

namespace {

// One accepted input: the JSON text and the debug_text that the parsed window must produce.
struct Accepted {
  const char* json;
  const char* debug;
};

// A unit variant is read from a bare string or from a one-key map whose value is null; a struct
// variant needs a map, its optional fields become None when absent or null, and unknown fields
// such as other are ignored.
TEST(QuorvelWindow, AcceptedForms) {
  const Accepted cases[] = {
      {R"("About")", "About"},
      {R"({"About":null})", "About"},
      {R"("PermissionsSettings")", "PermissionsSettings"},
      {R"({"CaptureTargetPicker":{}})", "CaptureTargetPicker { target_type: None }"},
      {R"({"CaptureTargetPicker":{"target_type":7}})", "CaptureTargetPicker { target_type: Some(7) }"},
      {R"({"CaptureTargetPicker":{"target_type":null,"other":1}})", "CaptureTargetPicker { target_type: None }"},
      {R"({"RecordingPanel":{}})", "RecordingPanel { always_on_top: None }"},
      {R"({"RecordingPanel":{"always_on_top":null}})", "RecordingPanel { always_on_top: None }"},
      {R"({"RecordingPanel":{"always_on_top":false}})", "RecordingPanel { always_on_top: Some(false) }"},
  };
  // The JSON text is streamed after a mismatch so the failing case is named.
  for (const auto& c : cases)
    EXPECT_EQ(w::debug_text(w::from_json(nlohmann::json::parse(c.json))), c.debug) << c.json;
}

// Each rejected form must throw a ReadError whose what() equals the message exactly; any other
// exception type escapes the loop and fails the test as an error.
TEST(QuorvelWindow, RejectedFormsCarryTheReadersMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("CaptureTargetPicker")", "invalid type: unit variant, expected struct variant"},
      {R"({"RecordingPanel":true})", "invalid type: boolean `true`, expected struct variant"},
      {R"({"About":{}})", "invalid type: map, expected unit variant"},
      {R"({"About":null,"PermissionsSettings":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
      {R"(["About"])", "invalid type: sequence, expected string or map"},
      {R"({"CaptureTargetPicker":{"target_type":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"RecordingPanel":{"always_on_top":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"("about")",
       "unknown variant `about`, expected one of `CaptureTargetPicker`, `RecordingPanel`, `PermissionsSettings`, `About`"},
  };
  for (const auto& [json, message] : cases) {
    try {
      w::from_json(nlohmann::json::parse(json));
      // Reached only when from_json returned instead of throwing.
      ADD_FAILURE() << json << " was accepted";
    } catch (const zembro_lib::command_args::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), message) << json;
    }
  }
}

TEST(SecondaryWindows, PanelSitsRightOfCentreAboveTheBottom) {
  // A 300-wide panel centred on a 1440-point screen would start at x 570, so 642 lies right of
  // centre; 736 is the expected distance from the top of a 900-point screen.
  const auto p = w::recording_panel_position(1440, 900);
  EXPECT_DOUBLE_EQ(p.x, 642);
  EXPECT_DOUBLE_EQ(p.y, 736);
  // Points, whatever the scale factor.
  for (double scale : {1.0, 2.0}) {
    // The monitor's pixel size is its point size times the scale, and its origin is 100,50; the
    // expected x and y match the unscaled call, so neither the scale nor the origin shows in the
    // config.
    const framework::Monitor primary{"m", 100, 50, static_cast<int>(1440 * scale), static_cast<int>(900 * scale), scale};
    const auto c = w::window_config(w::RecordingPanel{}, primary);
    EXPECT_EQ(c.x, 642);
    EXPECT_EQ(c.y, 736);
  }
}

TEST(SecondaryWindows, EachWindowHasItsLabelRouteAndSettings) {
  const framework::Monitor primary{"m", 0, 0, 1920, 1080, 1};
  struct Row {
    w::QuorvelWindow window;
    const char* label;
    const char* route;
    const char* title;
    double width, height;
    bool focus, on_top, decorated, minimizable, protected_content;
  };
  // RecordingPanel{} leaves always_on_top unset and still ends up on top; RecordingPanel{false}
  // turns that off while everything else stays the same.
  const Row rows[] = {
      {w::CaptureTargetPicker{}, "qv_target_picker", "/target-picker", "Select target", 800, 600, true, false, false, true, false},
      {w::RecordingPanel{}, "qv_recording_panel", "/recording-panel", "Quorvel", 300, 52, false, true, false, true, true},
      {w::RecordingPanel{false}, "qv_recording_panel", "/recording-panel", "Quorvel", 300, 52, false, false, false, true, true},
      {w::PermissionsSettings{}, "qv_permissions_settings", "/permissions-settings", "Quorvel", 600, 600, true, false, false, true, false},
      {w::About{}, "qv_about", "/about", "Quorvel", 270, 250, true, false, true, false, false},
  };
  for (const auto& r : rows) {
    const auto c = w::window_config(r.window, primary);
    SCOPED_TRACE(r.label);
    EXPECT_EQ(c.label, r.label);
    EXPECT_EQ(c.url, r.route);
    EXPECT_EQ(c.title, r.title);
    EXPECT_EQ(c.width, r.width);
    EXPECT_EQ(c.height, r.height);
    EXPECT_EQ(c.focus, r.focus);
    EXPECT_EQ(c.always_on_top, r.on_top);
    EXPECT_EQ(c.decorations, r.decorated);
    EXPECT_EQ(c.minimizable, r.minimizable);
    EXPECT_EQ(c.content_protected, r.protected_content);
    // Settings every window shares: it is created hidden and is neither resizable nor maximizable.
    EXPECT_FALSE(c.visible);
    EXPECT_FALSE(c.resizable);
    EXPECT_FALSE(c.maximizable);
    // Every window but the recording panel is centred; the panel is placed at its computed
    // position instead.
    EXPECT_EQ(c.center, !std::holds_alternative<w::RecordingPanel>(r.window));
  }
}

}  // namespace
