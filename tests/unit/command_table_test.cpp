// The command table's argument reading: the reader's checks, the texts of a
// rejected call, and which names the table handles.

#include <filesystem>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_dispatcher.h"
#include "platform/fake/fake_capture_library.h"
#include "platform/fake/fake_frontmost_window.h"
#include "platform/fake/fake_permissions.h"
#include "platform/fake/fake_raise_window.h"
#include "platform/fake/fake_url_opener.h"
#include "platform/fake/fake_window_server.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/plugin_call.h"
#include "support/temp_dir.h"

namespace {

using test_support::Answer;

// Each test has its own fakes, each put behind its interface by a guard, and a headless app; the
// guards are declared after the fakes, so they are destroyed first.
class CommandTable : public testing::Test {
 protected:
  // Sends one call through the table and waits for its answer.
  std::optional<Answer> call(const std::string& command, const nlohmann::json& args) {
    // handled records whether the dispatcher took the name; a declined name makes call() return
    // nullopt, which tells a name left to the framework apart from an answer.
    bool handled = true;
    const auto table = [&handled](framework::App& app, framework::Invocation& invocation) {
      return handled = zembro_lib::command_dispatcher(app, invocation);
    };
    Answer answer = test_support::call_handler(table, app_, command, args);
    if (!handled) return std::nullopt;
    // Every command the table handles must answer the call.
    EXPECT_NE(answer.value, "no answer") << command;
    return answer;
  }

  zembro_lib::platform::fake::FakePermissions permissions_;
  zembro_lib::platform::fake::FakeCaptureLibrary capture_;
  zembro_lib::platform::fake::FakeWindowServer window_server_;
  zembro_lib::platform::fake::FakeFrontmostWindow frontmost_;
  zembro_lib::platform::fake::FakeWindowRaiser raiser_;
  zembro_lib::platform::fake::FakeUrlOpener opener_;
  template <typename Interface>
  using Guard = zembro_lib::platform::fake::FakeGuard<Interface>;
  Guard<zembro_lib::platform::Permissions> permissions_guard_{permissions_};
  Guard<zembro_lib::platform::CaptureLibrary> capture_guard_{capture_};
  Guard<zembro_lib::platform::WindowServer> window_server_guard_{window_server_};
  Guard<zembro_lib::platform::FrontmostWindow> frontmost_guard_{frontmost_};
  Guard<zembro_lib::platform::WindowRaiser> raiser_guard_{raiser_};
  Guard<zembro_lib::platform::UrlOpener> opener_guard_{opener_};
  // Declared last, so it is built after every guard and destroyed before any of them.
  framework::App app_ = framework::App::headless({});
};

// One refused call: the command name, its arguments as JSON text, and the exact error text
// expected back.
struct Rejection {
  const char* command;
  const char* args;
  const char* error;
};

// Each text names the argument and the command, then gives the reader's reason. A float such as
// 5.0 or 1e3 is refused as a u32 even when it is whole, 4294967296 is one past the u32 range, and
// keys are matched by case, so windowid is missing.
const Rejection kRejections[] = {
    {"focus_window", R"({"windowId":5.0})",
     "invalid args `windowId` for command `focus_window`: invalid type: floating point `5.0`, expected u32"},
    {"focus_window", R"({"windowId":-1})",
     "invalid args `windowId` for command `focus_window`: invalid value: integer `-1`, expected u32"},
    {"focus_window", R"({"windowId":4294967296})",
     "invalid args `windowId` for command `focus_window`: invalid value: integer `4294967296`, expected u32"},
    {"focus_window", R"({"windowId":1e3})",
     "invalid args `windowId` for command `focus_window`: invalid type: floating point `1000.0`, expected u32"},
    {"focus_window", R"({"windowId":"5"})",
     "invalid args `windowId` for command `focus_window`: invalid type: string \"5\", expected u32"},
    {"focus_window", R"({"windowId":null})",
     "invalid args `windowId` for command `focus_window`: invalid type: null, expected u32"},
    {"focus_window", R"({"windowid":5})",
     "invalid args `windowId` for command `focus_window`: command focus_window missing required key windowId"},
    {"start_recording", R"({"target_id":1})",
     "invalid args `capture_target_type` for command `start_recording`: command start_recording missing required key "
     "capture_target_type"},
    {"start_recording", R"({"capture_target_type":0})",
     "invalid args `target_id` for command `start_recording`: command start_recording missing required key target_id"},
    {"start_recording", R"({"captureTargetType":0,"targetId":1})",
     "invalid args `capture_target_type` for command `start_recording`: command start_recording missing required key "
     "capture_target_type"},
    // Arguments are read in table order: the first failure is reported.
    {"start_recording", R"({"capture_target_type":true,"target_id":-4})",
     "invalid args `capture_target_type` for command `start_recording`: invalid type: boolean `true`, expected u32"},
    {"list_windows", R"({})",
     "invalid args `withPreview` for command `list_windows`: command list_windows missing required key withPreview"},
    {"list_windows", R"({"withPreview":null})",
     "invalid args `withPreview` for command `list_windows`: invalid type: null, expected a boolean"},
    {"list_screens", R"({"withPreview":"true"})",
     "invalid args `withPreview` for command `list_screens`: invalid type: string \"true\", expected a boolean"},
    {"pause_recording", R"({"paused":1})",
     "invalid args `paused` for command `pause_recording`: invalid type: integer `1`, expected a boolean"},
    {"put_step_file", R"({"stepNum":1,"kind":"png"})",
     "invalid args `kind` for command `put_step_file`: unknown variant `png`, expected `webp` or `mp4`"},
    {"put_step_file", R"({"stepNum":1,"kind":"mp4","url":"http://127.0.0.1/u","start":-1})",
     "invalid args `start` for command `put_step_file`: invalid value: integer `-1`, expected u64"},
    {"put_step_file", R"({"stepNum":1,"kind":"mp4","url":"http://127.0.0.1/u","start":0,"end":1,"contentRange":7})",
     "invalid args `contentRange` for command `put_step_file`: invalid type: integer `7`, expected a string"},
    {"adopt_capture", R"({"guide":"g-1","name":"Recovered"})",
     "invalid args `guide` for command `adopt_capture`: invalid type: string \"g-1\", expected a guide with an id"},
    {"move_capture", R"({"guide":{"workspaceId":7},"name":"Mine"})",
     "invalid args `guide` for command `move_capture`: invalid type: map, expected a guide with an id"},
    {"open_url", R"({"url":["x"]})", "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
    {"request_permission", R"({"permission":"camera"})",
     "invalid args `permission` for command `request_permission`: unknown variant `camera`, expected `screenCapture` or "
     "`accessibility`"},
    {"open_permission_settings", R"({"permission":1})",
     "invalid args `permission` for command `open_permission_settings`: invalid type: integer `1`, expected string or map"},
    {"show_window", R"({"window":"Settings"})",
     "invalid args `window` for command `show_window`: unknown variant `Settings`, expected one of "
     "`CaptureTargetPicker`, `RecordingPanel`, `PermissionsSettings`, `About`"},
    {"close_window", R"({})",
     "invalid args `window` for command `close_window`: command close_window missing required key window"},
    {"hide_window", R"({"window":{"About":null,"PermissionsSettings":null}})",
     "invalid args `window` for command `hide_window`: invalid value: map, expected map with a single key"},
};

// Every refused call is still handled by the table; it answers not ok, with the reason as the
// answer value.
TEST_F(CommandTable, RejectsBadArgumentsWithTheReadersMessage) {
  for (const auto& r : kRejections) {
    const auto answer = call(r.command, nlohmann::json::parse(r.args));
    ASSERT_TRUE(answer.has_value()) << r.command;
    EXPECT_FALSE(answer->ok) << r.command << " " << r.args;
    EXPECT_EQ(answer->value, r.error) << r.args;
  }
}

// list_screens takes withPreview as absent or null, though list_windows requires it; 4294967295 is
// the largest u32, and unknown keys are ignored.
TEST_F(CommandTable, AcceptsTheValidFormsAndAnswersTheUsualValues) {
  struct Case {
    const char* command;
    const char* args;
  };
  for (const auto& c : {Case{"list_screens", "{}"}, Case{"list_screens", R"({"withPreview":null})"},
                        Case{"list_screens", R"({"withPreview":false})"}, Case{"list_windows", R"({"withPreview":false})"},
                        Case{"focus_window", R"({"windowId":4294967295,"extra":"ignored"})"},
                        Case{"pause_recording", R"({"paused":true})"}, Case{"open_url", R"({"url":"https://x.test"})"}}) {
    const auto answer = call(c.command, nlohmann::json::parse(c.args));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << c.command << " " << c.args << ": " << answer->value;
  }
  // list_windows answers with a string value.
  EXPECT_TRUE(call("list_windows", {{"withPreview", false}})->value.is_string());
  // Only the one valid open_url reached the opener.
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://x.test"});
}

TEST_F(CommandTable, OpenUrlRefusesWhatIsNoWebAddressAndLogsOnlyItsScheme) {
  test_support::LogCapture logs;
  // Each one is refused before the opener is reached: file and smb schemes, javascript, the
  // schemeless ~ and -x, and web addresses with a space or a newline.
  for (const char* url : {"file:///etc/passwd", "smb://server/share?secret=1", "javascript:alert(1)", "~", "-x",
                          "https://example.com/a b", "https://example.com/\nforged"}) {
    const auto answer = call("open_url", {{"url", url}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << url;
    EXPECT_EQ(answer->value.get<std::string>().rfind("refused to open the address: ", 0), 0u) << answer->value;
  }
  EXPECT_TRUE(opener_.opened.empty());
  // The log names only the kind of address refused, never the address, so paths and query secrets
  // stay out of it.
  EXPECT_THAT(logs.lines(), testing::Contains("refused to open a file address: a file address is not a web address"));
  EXPECT_THAT(logs.lines(), testing::Contains("refused to open a schemeless address: the address has no scheme"));
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("etc/passwd"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(CommandTable, AnAddressWithASecretReachesTheBrowserThroughAPrivatePage) {
  targets_test::TempDir runtime;
  // The runtime folder is pointed at a temporary folder, so the page is written there.
  targets_test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
  const std::string url = "https://app.example/oauth/desktop?code=s3cret&a=\"<b>\"";
  ASSERT_TRUE(call("open_url_privately", {{"url", url}})->ok);
  ASSERT_EQ(opener_.opened.size(), 1u);
  const std::string opened = opener_.opened[0];
  // The browser is handed the file address of the page, not the URL that carries the code.
  EXPECT_EQ(opened.find("s3cret"), std::string::npos) << opened;
  // In the program's folder of the runtime folder (this app's identifier is empty).
  const auto folder = *app_.path().app_runtime();
  ASSERT_EQ(opened.rfind("file://" + folder.string(), 0), 0u) << opened;
  const std::filesystem::path page = opened.substr(7);
  const auto folder_mode = std::filesystem::status(page.parent_path()).permissions();
  const auto page_mode = std::filesystem::status(page).permissions();
  // The page's folder is owner-only (0700), and the page itself is owner read-write (0600).
  EXPECT_EQ(folder_mode, std::filesystem::perms::owner_all);
  EXPECT_EQ(page_mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto html = test_support::file_text(page);
  EXPECT_NE(html.find("url=https://app.example/oauth/desktop?code=s3cret&amp;a=&quot;&lt;b&gt;&quot;"), std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(location.replace("https://app.example/oauth/desktop?code=s3cret&a=\"\u003cb>\""))"),
            std::string::npos)
      << html;
  // The next sign-in's page replaces this one.
  ASSERT_TRUE(call("open_url_privately", {{"url", "https://app.example/oauth/desktop?code=next"}})->ok);
  // A second private open removes the earlier page.
  EXPECT_FALSE(std::filesystem::exists(page));
  // No other window's page gets it, and it takes only web addresses.
  EXPECT_FALSE(test_support::call_handler(
                   [](framework::App& app, framework::Invocation& i) { return zembro_lib::command_dispatcher(app, i); },
                   app_, "open_url_privately", {{"url", url}}, "qv_about")
                   .ok);
  EXPECT_FALSE(call("open_url_privately", {{"url", "file:///etc/passwd"}})->ok);
  // Only the two successful opens reached the opener.
  EXPECT_EQ(opener_.opened.size(), 2u);
}

// Either the browser gets the address, or the page is told it did not.
TEST_F(CommandTable, AnAddressTooLongForACommandLineGoesThroughAPrivatePageAndOneNotOpenedIsAnError) {
  targets_test::TempDir runtime;
  targets_test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
  test_support::LogCapture logs;
  // With the opener's longest set to 1000, the 5000-character address is sent as a file page
  // instead, and that page holds the whole address.
  opener_.longest = 1000;
  const std::string url = "https://app.example/12/zarn/g?" + std::string(5000, 'q');
  ASSERT_TRUE(call("open_url", {{"url", url}})->ok);
  ASSERT_EQ(opener_.opened.size(), 1u);
  const std::string opened = opener_.opened[0];
  ASSERT_EQ(opened.rfind("file://" + app_.path().app_runtime()->string(), 0), 0u) << opened;
  EXPECT_NE(test_support::file_text(opened.substr(7)).find("location.replace(\"" + url + "\")"), std::string::npos);
  EXPECT_THAT(logs.lines(), testing::Contains(testing::HasSubstr("the browser gets it through a forwarding page")));

  // Once start_fails is set, both commands answer not ok with the opener's reason, and the
  // opener's list stays at its one earlier entry.
  opener_.start_fails = "No such file or directory";
  for (const auto* command : {"open_url", "open_url_privately"}) {
    const auto answer = call(command, {{"url", "https://app.example/"}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << command;
    EXPECT_EQ(answer->value, "the browser could not be started: No such file or directory") << command;
  }
  EXPECT_THAT(logs.lines(), testing::Contains("the address was not opened: the browser could not be started: No such file "
                                              "or directory"));
  EXPECT_EQ(opener_.opened.size(), 1u);
}

TEST_F(CommandTable, PermissionsAnswerInDeclarationOrder) {
  permissions_.accessibility = false;
  const auto answer = call("check_permissions", nlohmann::json::object());
  ASSERT_TRUE(answer && answer->ok);
  // Keys come in declaration order, screenCapture before accessibility, as the exact dump shows.
  EXPECT_EQ(answer->value.dump(), R"({"screenCapture":"granted","accessibility":"denied"})");
  // request_permission answers the fake's granted state as a boolean.
  EXPECT_EQ(call("request_permission", {{"permission", "accessibility"}})->value, false);
  EXPECT_EQ(call("request_permission", {{"permission", "screenCapture"}})->value, true);
}

TEST_F(CommandTable, UnknownNamesAreLeftToTheFramework) {
  // A name the dispatcher does not know is left unhandled, which call() turns into nullopt.
  EXPECT_FALSE(call("list_targets", nlohmann::json::object()).has_value());
  EXPECT_FALSE(call("plugin:os|platform", nlohmann::json::object()).has_value());
  // The table holds 26 names.
  EXPECT_EQ(zembro_lib::command_names().size(), 26u);
}

}  // namespace
