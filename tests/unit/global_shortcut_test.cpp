#include <gtest/gtest.h>

#include "framework/session/global_shortcut.h"

namespace {

TEST(GlobalShortcut, AcceleratorsParseToTheirTextForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+Alt+I", "shift+control+alt+KeyI"},
      {"Shift+Alt+V", "shift+alt+KeyV"},
      {"Super+1", "super+Digit1"},
      {"ctrl+f5", "control+F5"},
  };
  for (const auto& [accelerator, text] : cases) {
    const auto s = framework::global_shortcut::parse(accelerator);
    ASSERT_TRUE(s.has_value()) << accelerator;
    EXPECT_EQ(s->text(), text);
  }
  for (const char* bad : {"", "Shift+", "Hyper+I", "Shift+Alt+Space", "F99"})
    EXPECT_FALSE(framework::global_shortcut::parse(bad).has_value()) << bad;
}

}  // namespace
