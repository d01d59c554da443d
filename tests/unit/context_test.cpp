/*
 * Checks what the program context yields: the configuration and its single main window, the
 * default window icon's pixels, and the command authority. The grant cases go through
 * framework::acl::check_command with a command key, a window label and a flag for local pages. An
 * empty optional means the call is allowed; otherwise the optional holds the refusal text.
 */
#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/bridge/acl.h"
#include "lib.h"

namespace {

TEST(ApplicationContext, VersionsAndIdentity) {
  const auto c = zembro_lib::context::configuration();
  EXPECT_EQ(c.identifier, "quorvel");
  EXPECT_EQ(c.version, "0.5.5");
  // The crash-report release keeps the package's own version.
  EXPECT_EQ(zembro_lib::release(), "Quorvel@0.5.4");
  // ASSERT rather than EXPECT, so that windows[0] below is never read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quorvel");
  EXPECT_EQ(main.width, 380);
  EXPECT_EQ(main.height, 450);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.maximizable);
  EXPECT_TRUE(main.minimizable);
  EXPECT_TRUE(main.closable);
  EXPECT_TRUE(main.visible_on_all_workspaces);
  EXPECT_EQ(c.updater["endpoints"].size(), 2u);
}

TEST(ApplicationContext, DefaultIconIsA32PixelBlueSquareWithClearCorners) {
  const auto icon = zembro_lib::context::default_window_icon();
  // 4096 bytes is 32 × 32 pixels × 4 channels, so this size also fixes the 32-pixel side.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Row-major offset of the pixel's first byte, for example (3, 16) gives (16 * 32 + 3) * 4 =
  // 2060; index 3 from there is its alpha byte.
  const auto pixel = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded corner
  const auto* blue = pixel(3, 16);
  EXPECT_EQ(blue[0], 0x3B);
  EXPECT_EQ(blue[1], 0x82);
  EXPECT_EQ(blue[2], 0xF6);
  EXPECT_EQ(blue[3], 255);
  // Only red and blue are checked at the centre; green is left open.
  const auto* centre = pixel(16, 16);
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[2], 255);
}

TEST(CommandGrants, OwnWindowsMayCallGrantedKeysOnly) {
  const auto a = zembro_lib::context::authority();
  // Fixed counts make any added or dropped grant or manifest key fail here.
  EXPECT_EQ(a.grants.size(), 151u);
  EXPECT_EQ(a.manifest_keys.size(), 24u);
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // The expected results show that labels match exactly: "qv_other", "main2" and the literal
  // "qv_*" are refused even where a listed label is granted the key.
  const Case cases[] = {
      {"plugin:window|show", "main", true},
      {"plugin:window|show", "qv_about", true},
      {"plugin:fs|read_file", "qv_permissions_settings", true},
      {"plugin:store|set", "qv_recording_panel", true},
      {"plugin:log|log", "qv_target_picker", true},
      {"plugin:window|show", "qv_other", false},
      {"plugin:window|show", "main2", false},
      {"plugin:window|show", "qv_*", false},
      {"plugin:openurl|open_url", "main", false},
      {"plugin:autostart|enable", "main", false},
      {"plugin:autostart|is_enabled", "main", false},
      {"plugin:os|hostname", "main", false},
      {"plugin:os|platform", "main", true},
      {"plugin:nothing|here", "main", false},
      // The program's own commands pass from any window.
      {"start_recording", "qv_other", true},
  };
  for (const auto& c : cases) {
    // true marks the caller as a local page; the last check below passes false.
    const auto refusal = framework::acl::check_command(a, c.key, c.label, true);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.key << " from " << c.label;
    if (refusal) {
      // The refusal names only the key, never the window label.
      EXPECT_EQ(*refusal, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
  // Pages from anywhere else are not local and get nothing.
  EXPECT_TRUE(framework::acl::check_command(a, "plugin:window|show", "main", false).has_value());
}

}  // namespace
