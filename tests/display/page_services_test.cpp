// The framework services through the real bridge: pages in GTK/WebKit
// windows call "plugin:" commands under the program's own grants.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/bridge/channel.h"
#include "framework/services/clipboard.h"
#include "framework/services/plugins.h"
#include "support/page_driver.h"
#include "support/temp_home.h"

// Tests of the framework services through the real bridge: each test starts an application with
// the program's context, a fixed set of plugins and a "probe" streaming service, runs JavaScript
// in its pages through PageDriver, and checks the answers the pages return along with what changed
// on disk, in the windows or on the clipboard. run_app is the shared path: it registers the
// plugins, builds the context from context() and window(), and hands a body to run_pages, whose
// result is asserted to be 0. Pointer and key input comes from xdotool, so the tests need a
// display and a window manager.
const framework::AssetTable& quorvel_test_assets();

namespace {
namespace fs = std::filesystem;
using test_support::PageDriver;

// A fixed, non-resizable 320x200 window; the window test reads back exactly this title, size and
// resizable flag, so changing them breaks its expectations.
framework::WindowConfig window(const std::string& label) {
  framework::WindowConfig c;
  c.label = label;
  c.title = "Probe " + label;
  c.width = 320;
  c.height = 200;
  c.resizable = false;
  return c;
}

// The program's context and grants with the fixture pages; "probe" is a test
// service granted to the main window.
framework::ApplicationContext context(std::vector<framework::WindowConfig> windows) {
  // Starts from the program's real context, so grants and paths are the shipped ones, and replaces
  // only the windows and the page assets.
  auto c = zembro_lib::context::build();
  c.config.windows = std::move(windows);
  c.assets = &quorvel_test_assets();
  // The grant key is the same "plugin:name|command" string the pages invoke; without it the main
  // page's stream call would have no grant of its own.
  c.authority.grants["plugin:probe|stream"] = {framework::GrantEntry{true, {"main"}, {}}};
  return c;
}

// Starts the application, runs `body` on a thread of its own and ends the
// application when it returns (or after a minute, failing).
int run_app(std::vector<framework::WindowConfig> windows, const test_support::PageBody& body) {
  // Only the plugins added here are registered by this builder.
  framework::Builder builder;
  builder.plugin(framework::plugins::log())
      .plugin(framework::plugins::clipboard())
      .plugin(framework::plugins::dialog())
      .plugin(framework::plugins::os())
      .plugin(framework::plugins::fs())
      .plugin(framework::plugins::store());
  // A service that streams three messages to a channel argument.
  builder.plugin(framework::Plugin{"probe", nullptr, [](framework::App& app, framework::Invocation& call) {
                                     // The channel comes from the "onEvent" argument, resolved
                                     // against the calling window's label; a missing or unusable
                                     // argument throws.
                                     auto channel = framework::Channel::from_arg(app, call.window_label, call.args["onEvent"]);
                                     if (!channel) throw std::invalid_argument("no channel");
                                     // The sends run on a spawned task, so the handler can return
                                     // true at once. The responder answers "sent" only after all
                                     // three messages, so the page's await resolves after they
                                     // were sent, in order 1, 2, 3.
                                     app.spawn([channel = *channel, responder = call.responder] {
                                       for (int i = 1; i <= 3; ++i) channel.send({{"event", "Progress"}, {"chunk", i}});
                                       responder.resolve("sent");
                                     });
                                     return true;
                                   }});
  return test_support::run_pages(builder, context(std::move(windows)), body);
}

TEST(PageServices, FilesInsideTheScopeAndNothingOutside) {
  test_support::TempHome home;
  const fs::path zarn = home.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn";
  fs::create_directories(zarn);
  // Fake bytes, not a real image: read_file returns them base64-encoded and the page's atob turns
  // them back into this text.
  std::ofstream(zarn / "1.webp", std::ios::binary) << "RIFF-step-1";
  const fs::path outside = home.root() / "elsewhere.txt";
  std::ofstream(outside) << "private";

  nlohmann::json inside_text, refusal, written;
  ASSERT_EQ(run_app({window("main")}, [&](framework::App& app, PageDriver& page) {
              // Dumping the path as JSON gives a quoted, escaped JavaScript string literal, which
              // the scripts then join with '/1.webp' or '/note.txt'.
              const auto q = nlohmann::json(zarn.string()).dump();
              inside_text = page.run(app, "main", "const b64 = await __QUORVEL__.invoke('plugin:fs|read_file', {path: " +
                                                       q + " + '/1.webp'}); return atob(b64);");
              // The catch returns the rejection itself, so the refusal text reaches the test
              // instead of failing the script.
              refusal = page.run(app, "main",
                                 "try { await __QUORVEL__.invoke('plugin:fs|read_file', {path: " +
                                     nlohmann::json(outside.string()).dump() + "}); return 'read'; } catch (e) { return e; }");
              // write_file takes its data as base64, so btoa('hello') is stored on disk as the
              // plain word.
              written = page.run(app, "main",
                                 "await __QUORVEL__.invoke('plugin:fs|write_file', {path: " + q +
                                     " + '/note.txt', data: btoa('hello')});"
                                     "return await __QUORVEL__.invoke('plugin:fs|exists', {path: " + q + " + '/note.txt'});");
            }),
            0);
  EXPECT_EQ(inside_text, "RIFF-step-1");
  EXPECT_EQ(refusal, "forbidden path: " + outside.string());
  EXPECT_EQ(written, true);
  // Extraction stops at whitespace, which is enough because "hello" has none.
  std::ifstream note(zarn / "note.txt");
  std::string text;
  note >> text;
  EXPECT_EQ(text, "hello");
}

TEST(PageServices, AppOsAndPathAnswersAndTheHostNameRefused) {
  test_support::TempHome home;
  nlohmann::json answers;
  ASSERT_EQ(run_app({window("main")}, [&](framework::App& app, PageDriver& page) {
              // Each command runs in its own try, so one refusal, such as the hostname, is
              // recorded as "refused: ..." and the loop goes on.
              answers = page.run(app, "main", R"JS(
                const q = window.__QUORVEL__;
                const out = {};
                for (const cmd of ["app|version", "app|name", "app|framework_version", "os|platform", "os|family",
                                   "os|os_type", "os|arch", "os|exe_extension", "os|hostname"]) {
                  try { out[cmd] = await q.invoke("plugin:" + cmd, {}); } catch (e) { out[cmd] = "refused: " + e; }
                }
                const icon = await q.invoke("plugin:app|default_window_icon", {});
                out.icon = [icon.width, icon.height, atob(icon.rgba).length];
                out.cache = await q.invoke("plugin:path|resolve_directory", {directory: "appCache", path: "zarn"});
                out.joined = await q.invoke("plugin:path|join", {paths: [out.cache, "1.webp"]});
                out.injected = window.__QUORVEL_OS__.platform;
                return out;)JS");
            }),
            0);
  EXPECT_EQ(answers["app|version"], "0.5.5");
  EXPECT_EQ(answers["app|name"], "Quorvel");
  EXPECT_EQ(answers["app|framework_version"], framework::kFrameworkVersion);
  EXPECT_EQ(answers["os|platform"], "linux");
  EXPECT_EQ(answers["os|family"], "unix");
  EXPECT_EQ(answers["os|os_type"], "linux");
  EXPECT_FALSE(answers["os|arch"].get<std::string>().empty());
  EXPECT_EQ(answers["os|exe_extension"], "");
  // The exact ACL message is part of the check, not just the fact of a refusal.
  EXPECT_EQ(answers["os|hostname"], "refused: Command plugin:os|hostname not allowed by ACL");
  // A 32x32 RGBA icon is 32 * 32 * 4 = 4096 bytes once the base64 is decoded.
  EXPECT_EQ(answers["icon"], nlohmann::json({32, 32, 4096}));
  // appCache resolves under the temporary home's XDG_CACHE_HOME plus the program's folder.
  const auto zarn = home.root() / "XDG_CACHE_HOME" / "quorvel" / "zarn";
  EXPECT_EQ(answers["cache"], zarn.string());
  EXPECT_EQ(answers["joined"], (zarn / "1.webp").string());
  EXPECT_EQ(answers["injected"], "linux");
}

TEST(PageServices, WindowCommandsActOnTheCallerOrTheLabelledWindow) {
  test_support::TempHome home;
  nlohmann::json own, hidden, shown, minimized;
  bool about_visible_after_hide = true, about_gone = false;
  ASSERT_EQ(run_app({window("main"), window("qv_about")}, [&](framework::App& app, PageDriver& page) {
              // Waits for the second page, because the commands below address qv_about by label
              // and later run script in it.
              page.wait_loaded(app, "qv_about");
              own = page.run(app, "main", R"JS(
                const w = (cmd, args) => __QUORVEL__.invoke("plugin:window|" + cmd, args || {});
                return {title: await w("title"), size: await w("inner_size"), scale: await w("scale_factor"),
                        visible: await w("is_visible"), resizable: await w("is_resizable"),
                        all: await w("get_all_windows")};)JS");
              hidden = page.run(app, "main", "await __QUORVEL__.invoke('plugin:window|hide', {label: 'qv_about'});"
                                             "return await __QUORVEL__.invoke('plugin:window|is_visible', {label: 'qv_about'});");
              // Checks the native window as well, not only what the bridge reports.
              about_visible_after_hide = app.get_window("qv_about")->is_visible();
              shown = page.run(app, "main", "await __QUORVEL__.invoke('plugin:window|show', {label: 'qv_about'});"
                                            "await __QUORVEL__.invoke('plugin:window|set_focus', {label: 'qv_about'});"
                                            "return await __QUORVEL__.invoke('plugin:window|title', {label: 'qv_about'});");
              // The window manager minimizes asynchronously, so the state is polled up to 50 times
              // every 100 ms (about 5 s) before it is read.
              minimized = page.run(app, "qv_about", R"JS(
                await __QUORVEL__.invoke("plugin:window|minimize", {});
                for (let i = 0; i < 50; ++i) {
                  if (await __QUORVEL__.invoke("plugin:window|is_minimized", {})) break;
                  await new Promise((r) => setTimeout(r, 100));
                }
                const was = await __QUORVEL__.invoke("plugin:window|is_minimized", {});
                await __QUORVEL__.invoke("plugin:window|unminimize", {});
                return was;)JS");
              page.run(app, "main", "await __QUORVEL__.invoke('plugin:window|close', {label: 'qv_about'});");
              // Closing is also asynchronous: up to 50 checks 100 ms apart for the window to
              // disappear.
              for (int i = 0; i < 50 && app.get_window("qv_about"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
              about_gone = !app.get_window("qv_about");
            }),
            0);
  EXPECT_EQ(own["title"], "Probe main");
  EXPECT_EQ(own["scale"], 1);
  EXPECT_EQ(own["size"], nlohmann::json({{"height", 200}, {"width", 320}}));
  EXPECT_EQ(own["visible"], true);
  EXPECT_EQ(own["resizable"], false);
  // The expected order of the labels is main first, then qv_about.
  EXPECT_EQ(own["all"], nlohmann::json({"main", "qv_about"}));
  EXPECT_EQ(hidden, false);
  EXPECT_FALSE(about_visible_after_hide);
  EXPECT_EQ(shown, "Probe qv_about");
  EXPECT_EQ(minimized, true);
  EXPECT_TRUE(about_gone);
}

TEST(PageServices, EventsStoreChangesAndChannelsReachThePages) {
  test_support::TempHome home;
  nlohmann::json about_seen, main_seen, streamed;
  ASSERT_EQ(run_app({window("main"), window("qv_about")}, [&](framework::App& app, PageDriver& page) {
              // The about page collects what reaches it.
              page.run(app, "qv_about", R"JS(
                window.seen = [];
                for (const name of ["greeting", "direct", "store://change"])
                  __QUORVEL__.listen(name, (e) => window.seen.push([e.event, e.payload]));
                await __QUORVEL__.invoke("plugin:event|listen", {event: "greeting"});)JS");
              main_seen = page.run(app, "main", R"JS(
                const seen = [];
                __QUORVEL__.listen("greeting", (e) => seen.push(e.payload));
                __QUORVEL__.listen("direct", (e) => seen.push(e.payload));
                await __QUORVEL__.invoke("plugin:event|emit", {event: "greeting", payload: {hello: 1}});
                await __QUORVEL__.invoke("plugin:event|emit_to", {target: "qv_about", event: "direct", payload: 2});
                const rid = await __QUORVEL__.invoke("plugin:store|load", {path: ".settings-1.dat", options: {autoSave: 100}});
                await __QUORVEL__.invoke("plugin:store|set", {rid, key: "screenCaptureRequested", value: true});
                await new Promise((r) => setTimeout(r, 300));
                return seen;)JS");
              about_seen = page.run(app, "qv_about", "return window.seen;");
              streamed = page.run(app, "main", R"JS(
                const got = [];
                const channel = __QUORVEL__.channel((m) => got.push(m));
                const answer = await __QUORVEL__.invoke("plugin:probe|stream", {onEvent: channel});
                return {answer, got};)JS");
            }),
            0);
  EXPECT_EQ(main_seen, nlohmann::json::array({{{"hello", 1}}}));  // emit_to went elsewhere
  ASSERT_EQ(about_seen.size(), 3u) << about_seen;
  EXPECT_EQ(about_seen[0], nlohmann::json({"greeting", {{"hello", 1}}}));
  EXPECT_EQ(about_seen[1], nlohmann::json({"direct", 2}));
  EXPECT_EQ(about_seen[2][0], "store://change");
  const auto& change = about_seen[2][1];
  EXPECT_EQ(change["path"], ".settings-1.dat");
  EXPECT_EQ(change["key"], "screenCaptureRequested");
  EXPECT_EQ(change["value"], true);
  EXPECT_EQ(change["exists"], true);
  EXPECT_TRUE(change["resourceId"].is_number());
  // The store file lands under XDG_CONFIG_HOME, not under the cache directory.
  EXPECT_TRUE(fs::exists(home.root() / "XDG_CONFIG_HOME" / "quorvel" / ".settings-1.dat"));
  EXPECT_EQ(streamed["answer"], "sent");
  // nlohmann::json objects compare by content regardless of key order, so chunk and event may come
  // in either order.
  EXPECT_EQ(streamed["got"], nlohmann::json::array({{{"chunk", 1}, {"event", "Progress"}},
                                                     {{"chunk", 2}, {"event", "Progress"}},
                                                     {{"chunk", 3}, {"event", "Progress"}}}));
}

// A press in the page starts a window-manager move; the window follows the
// pointer until the button is let go.
TEST(PageServices, StartDraggingMovesTheWindowWithThePointer) {
  test_support::TempHome home;
  framework::Position before, after;
  ASSERT_EQ(run_app({window("main")}, [&](framework::App& app, PageDriver& page) {
              page.run(app, "main", R"JS(
                document.addEventListener("mousedown", () => __QUORVEL__.invoke("plugin:window|start_dragging", {}));)JS");
              // The window handle is taken once; both positions are read from it, before and after
              // the drag.
              const auto w = *app.get_window("main");
              before = w.outer_position();
              const auto inner = w.inner_position();
              // The press lands 60 px inside the page, where the mousedown listener starts the
              // move. The relative moves add up to 40 + 80 = 120 px across and 30 + 60 = 90 px
              // down, which the checks below allow within 10 px.
              const std::string press = "xdotool mousemove " + std::to_string(int(inner.x) + 60) + " " +
                                        std::to_string(int(inner.y) + 60) +
                                        " sleep 0.3 mousedown 1 sleep 0.5 mousemove_relative 40 30 sleep 0.2 "
                                        "mousemove_relative 80 60 sleep 0.5 mouseup 1 sleep 0.5";
              EXPECT_EQ(std::system(press.c_str()), 0);
              after = w.outer_position();
            }),
            0);
  EXPECT_NEAR(after.x - before.x, 120, 10);
  EXPECT_NEAR(after.y - before.y, 90, 10);
}

TEST(PageServices, ClipboardTakesTheText) {
  test_support::TempHome home;
  std::optional<std::string> held;
  ASSERT_EQ(run_app({window("main")}, [&](framework::App& app, PageDriver& page) {
              // The doubled backslash in C++ puts \n into the JavaScript string, which the page
              // turns into a real newline, as the expected text has.
              page.run(app, "main", "await __QUORVEL__.invoke('plugin:clipboard-manager|write_text', {text: 'App Version: 0.5.5\\nOS Type: linux'});");
              held = framework::services::clipboard::read_text();
            }),
            0);
  EXPECT_EQ(held, "App Version: 0.5.5\nOS Type: linux");
}

// Presses `key` in the window titled `title` until the window is gone: a key
// that arrives before the dialog takes its focus is lost.
bool press_in_dialog(const std::string& title, const std::string& key) {
  // The name is anchored with ^ and $ so only a window with exactly this title matches.
  const std::string find = "xdotool search --name '^" + title + "$'";
  // Up to 40 rounds: activate the window if found, send the key, wait 0.3 s and succeed once the
  // window is gone; otherwise wait 0.2 s and try again. After all rounds it fails with exit 1.
  const std::string script = "for i in $(seq 40); do id=$(" + find + " | head -n 1); if [ -n \"$id\" ]; then " +
                             "xdotool windowactivate --sync \"$id\" key " + key + "; sleep 0.3; " + find +
                             " >/dev/null || exit 0; fi; sleep 0.2; done; exit 1";
  return std::system(script.c_str()) == 0;
}

// The question dialog is answered with a key, as a user would: Return picks
// the default button, Yes; Escape dismisses it, which is a No.
TEST(PageServices, AskAnswersTrueOnYes) {
  test_support::TempHome home;
  struct Case {
    const char* key;
    bool expected;
  };
  // Each key gets a fresh application, so one answered dialog cannot affect the other case.
  for (const Case c : {Case{"Return", true}, Case{"Escape", false}}) {
    nlohmann::json answer;
    ASSERT_EQ(run_app({window("main")}, [&](framework::App& app, PageDriver& page) {
                page.wait_loaded(app, "main");
                // The pressing thread starts before page.run because run blocks until the dialog
                // has been answered.
                std::thread press([key = std::string(c.key)] { EXPECT_TRUE(press_in_dialog("Update probe", key)); });
                // If run throws, the thread is joined before rethrowing: destroying a joinable
                // std::thread calls std::terminate.
                try {
                  answer = page.run(app, "main",
                                    "return await __QUORVEL__.invoke('plugin:dialog|ask', "
                                    "{message: 'New version 0.5.6 is available. Do you want to update now?', "
                                    "title: 'Update probe'});");
                } catch (...) {
                  press.join();
                  throw;
                }
                press.join();
              }),
              0);
    EXPECT_EQ(answer, c.expected) << c.key;
  }
}

}  // namespace
