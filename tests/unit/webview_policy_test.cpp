// What the webviews load, hand to the browser or refuse; the context menu's
// entries; when developer extras are on; the bridge messages' form and key.

#include <gtest/gtest.h>

#include "framework/bridge/message.h"
#include "framework/webview/policy.h"

namespace {

namespace policy = framework::webview_policy;
using policy::Decision;

TEST(WebviewPolicy, OnlyOwnPagesLoadAndWebLinksTheUserFollowsGoToTheBrowser) {
  struct Case {
    const char* url;
    bool new_window, link_clicked, user_gesture, user_input;
    Decision expected;
    bool pressed = false;
  };
  const Case cases[] = {
      {"quorvel://localhost/", false, false, false, false, Decision::Load},
      {"quorvel://localhost/about", false, true, true, true, Decision::Load},
      {"about:blank", false, false, false, false, Decision::Load},
      // Someone else's pages never load, whoever asks.
      {"http://127.0.0.1:8787/", false, false, false, false, Decision::Refuse},
      {"quorvel://localhost.example.com/", false, false, false, false, Decision::Refuse},
      {"quorvel://localhost", false, false, false, false, Decision::Refuse},
      {"quorvel://other/", false, false, false, false, Decision::Refuse},
      {"file:///etc/passwd", false, true, true, true, Decision::Refuse},
      {"data:text/html,<p>x", false, true, true, true, Decision::Refuse},
      {"javascript:alert(1)", false, true, true, true, Decision::Refuse},
      {"smb://server/share", true, true, true, true, Decision::Refuse},
      {"HTTP://", false, true, true, true, Decision::Refuse},
      {"https://evil.example\\@example.com/", true, true, true, true, Decision::Refuse},
      // A web link the user follows with a real press or key: a click, target=_blank, window.open in its handler.
      {"http://127.0.0.1:8787/", false, true, true, true, Decision::OpenInBrowser},
      {"HTTPS://example.com/", true, true, true, true, Decision::OpenInBrowser},
      {"https://example.com/a?b=c", true, false, true, true, Decision::OpenInBrowser},
      {"https://example.com/opened", true, false, true, false, Decision::OpenInBrowser, true},
      // window.open with no real press or key on the view since: refused.
      {"https://example.com/opened", true, false, true, false, Decision::Refuse},
      // A script's click() on a link during a press elsewhere on the view: the press is not on the link.
      {"https://example.com/", true, true, true, false, Decision::Refuse, true},
      {"https://example.com/", false, true, true, false, Decision::Refuse, true},
      // ... but not one a script clicks or opens by itself: click(), a dispatched or timed click, window.open.
      {"http://127.0.0.1:8787/", false, true, false, false, Decision::Refuse},
      {"https://example.com/", true, true, false, false, Decision::Refuse},
      {"https://example.com/", true, false, false, false, Decision::Refuse},
      // A script's click() inside the handler of the user's press elsewhere is the script's.
      {"https://example.com/", true, true, true, false, Decision::Refuse},
      {"https://example.com/", false, true, true, false, Decision::Refuse},
      // A location change in a click handler is no link.
      {"https://example.com/", false, false, true, true, Decision::Refuse},
      // Our own pages do not open more windows either.
      {"quorvel://localhost/about", true, true, true, true, Decision::Refuse},
      {"mailto:someone@example.com", true, true, true, true, Decision::Refuse},
  };
  for (const auto& c : cases) {
    const policy::Navigation n{c.url, c.new_window, c.link_clicked, c.user_gesture, c.user_input, c.pressed};
    EXPECT_EQ(policy::decide(n), c.expected) << c.url << " new_window=" << c.new_window << " link=" << c.link_clicked
                                              << " gesture=" << c.user_gesture << " input=" << c.user_input
                                              << " pressed=" << c.pressed;
  }
}

TEST(WebviewPolicy, TheContextMenuKeepsOnlyEditingAndTheInspector) {
  using E = policy::MenuEntry;
  for (const E e : {E::Copy, E::Cut, E::Paste, E::PasteAsPlainText, E::SelectAll}) {
    EXPECT_TRUE(policy::keep_menu_entry(e, false));
    EXPECT_TRUE(policy::keep_menu_entry(e, true));
  }
  EXPECT_FALSE(policy::keep_menu_entry(E::InspectElement, false));
  EXPECT_TRUE(policy::keep_menu_entry(E::InspectElement, true));
  EXPECT_FALSE(policy::keep_menu_entry(E::Other, true));  // "Open Link", "Reload", "Back", ...
}

TEST(WebviewPolicy, DeveloperExtrasOnlyInDebugBuildsOrWhenAskedFor) {
  struct Case {
    bool debug;
    const char* inspector_server;
    const char* devtools;
    bool expected;
  };
  const Case cases[] = {
      {false, nullptr, nullptr, false}, {false, "", nullptr, false},     {false, nullptr, "0", false},
      {false, nullptr, "yes", false},   {false, nullptr, "", false},     {false, nullptr, "1", true},
      {false, "127.0.0.1:9222", nullptr, true}, {true, nullptr, nullptr, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy::developer_extras(c.debug, c.inspector_server, c.devtools), c.expected)
        << c.debug << " " << (c.inspector_server ? c.inspector_server : "unset") << " "
        << (c.devtools ? c.devtools : "unset");
}

TEST(BridgeMessage, ReadsOnlyWholeCallsAndMatchesTheKeyExactly) {
  const auto call = framework::bridge_message::parse(R"({"id":7,"cmd":"open_url","args":{"url":"x"},"key":"k1"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "open_url");
  EXPECT_EQ(call->args, nlohmann::json({{"url", "x"}}));
  EXPECT_EQ(call->key, "k1");
  EXPECT_EQ(framework::bridge_message::parse(R"({"id":1,"cmd":"c","key":""})")->args, nlohmann::json::object());

  for (const char* bad : {"", "null", "[]", "{", R"({"id":1,"cmd":"c"})", R"({"id":-1,"cmd":"c","key":"k"})",
                          R"({"id":1.5,"cmd":"c","key":"k"})", R"({"id":"1","cmd":"c","key":"k"})",
                          R"({"id":1,"cmd":2,"key":"k"})", R"({"id":1,"cmd":"c","key":null})"})
    EXPECT_FALSE(framework::bridge_message::parse(bad)) << bad;

  const auto key = framework::bridge_message::new_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, framework::bridge_message::new_key());
  EXPECT_TRUE(framework::bridge_message::key_matches(key, key));
  EXPECT_FALSE(framework::bridge_message::key_matches(key.substr(1), key));
  EXPECT_FALSE(framework::bridge_message::key_matches(key + "0", key));
  EXPECT_FALSE(framework::bridge_message::key_matches("", ""));
}

}  // namespace
