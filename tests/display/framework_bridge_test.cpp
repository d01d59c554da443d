// The framework end to end in one process: a real GTK window with a WebKit
// page served from an embedded table, calling the core through the bridge.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "support/wait.h"

const framework::AssetTable& quorvel_test_assets();

namespace {

framework::ApplicationContext test_context(std::vector<framework::WindowConfig> windows) {
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-test";
  context.config.product_name = "Quorvel Test";
  context.config.version = "0.0.1";
  context.config.windows = std::move(windows);
  context.assets = &quorvel_test_assets();
  framework::GrantEntry entry{true, {"granted"}, {}};
  context.authority.grants["plugin:probe|ping"] = {entry};
  return context;
}

framework::WindowConfig window(const std::string& label, const std::string& url) {
  framework::WindowConfig c;
  c.label = label;
  c.url = url;
  c.title = "Probe " + label;
  c.width = 320;
  c.height = 200;
  c.resizable = false;
  return c;
}

// Child processes of this one whose command name starts with `prefix`.
int children_named(const std::string& prefix) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    if (std::stoi(text.substr(close + 4)) == getpid() && name.starts_with(prefix)) ++count;
  }
  return count;
}

bool wait_loaded(const framework::Window& w) {
  return test_support::wait_until([&] { return w.is_loaded(); }, std::chrono::seconds(30));
}

// Ends the loop after `seconds` if the test has not ended it, so a broken
// page fails the test instead of hanging it.
void exit_after(framework::App& app, int seconds) {
  std::thread([app, seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // a time limit, not a wait
    app.exit(99);
  }).detach();
}

// Runs the page at `route`, its calls answered by `commands`, until it calls
// "probe_report": answers that call's arguments, or nothing when the page
// never reported within 30 s.
std::optional<nlohmann::json> page_report(const std::string& route,
                                          std::function<bool(framework::App&, framework::Invocation&)> commands) {
  nlohmann::json report;
  framework::Builder builder;
  builder.invoke_handler([&](framework::App& app, framework::Invocation& call) {
    if (call.command == "probe_report") {
      report = call.args;
      call.responder.resolve(nullptr);
      app.exit(0);
      return true;
    }
    return commands(app, call);
  });
  builder.setup([](framework::App& app) { exit_after(app, 30); });
  if (builder.run(test_context({window("probe", route)})) != 0) return std::nullopt;
  return report;
}

TEST(FrameworkBridge, PageCallsTheCoreAndGetsItsAnswer) {
  std::string echo_window;
  const auto report = page_report("/probe", [&](framework::App& app, framework::Invocation& call) {
    if (call.command != "probe_echo") return false;
    echo_window = call.window_label;
    // Asynchronous answer from a task, as the command table does.
    app.spawn([call] { call.responder.resolve({{"echoed", call.args}}); });
    return true;
  });
  ASSERT_TRUE(report) << "the page never reported";
  EXPECT_EQ(echo_window, "probe");
  ASSERT_TRUE(report->value("ok", false)) << report->dump();
  EXPECT_EQ((*report)["answer"]["echoed"]["value"], 42);
  // The route is kept; the entry page answered it.
  EXPECT_EQ((*report)["answer"]["echoed"]["path"], "/probe");
}

// Events, gathered log records and a call's answer, sent from a task in a
// burst, reach the page in the order sent; the awaited call's continuation
// runs before the events sent after its answer.
TEST(FrameworkBridge, EventsRecordsAndAnswersReachThePageInTheOrderSent) {
  const auto report = page_report("/events", [](framework::App& app, framework::Invocation& call) {
    if (call.command != "probe_burst") return false;
    app.spawn([app, call] {
      for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0)
          app.emit_unhurried("probe_record", i);
        else
          app.emit("probe_event", i);
        if (i == 150) call.responder.resolve(nullptr);
      }
      app.emit("probe_done", nullptr);
    });
    return true;
  });
  ASSERT_TRUE(report) << "the page never reported";
  nlohmann::json expected = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0)
      expected.push_back("record " + std::to_string(i));
    else
      expected.push_back(i);
    if (i == 150) expected.push_back("answered");
  }
  EXPECT_EQ((*report)["seen"], expected);
}

TEST(FrameworkBridge, UnknownCommandsAndUngrantedPluginsAreRejected) {
  std::vector<nlohmann::json> outcomes;
  framework::Builder builder;
  framework::Plugin probe{"probe", nullptr, [](framework::App&, framework::Invocation& call) {
                            call.responder.resolve("pong");
                            return true;
                          }};
  builder.plugin(probe);
  builder.invoke_handler([&](framework::App& app, framework::Invocation& call) {
    if (call.command == "probe_report") {
      outcomes.push_back(call.args);
      call.responder.resolve(nullptr);
      if (outcomes.size() == 2) app.exit(0);
      return true;
    }
    return call.command == "probe_echo" ? (call.responder.resolve(nullptr), true) : false;
  });
  builder.setup([&](framework::App& app) {
    exit_after(app, 30);
    auto run_in = [app](const std::string& label) {
      std::thread([app, label] {
        // Wait for the page to load its bridge, then call from inside it.
        std::optional<framework::Window> w;
        if (!test_support::wait_until([&] { return (w = app.get_window(label)) && w->is_loaded(); },
                                      std::chrono::seconds(20)))
          return;  // the test's time limit ends the loop and the missing report fails it
        w->eval(R"JS(
          (async () => {
            const q = window.__QUORVEL__;
            const result = {};
            for (const cmd of ["list_targets", "plugin:probe|ping", "plugin:os|hostname"]) {
              try { result[cmd] = { ok: await q.invoke(cmd, {}) }; } catch (e) { result[cmd] = { error: e }; }
            }
            await q.invoke("probe_report", { label: q.label, result });
          })();)JS");
      }).detach();
    };
    run_in("granted");
    run_in("other");
  });
  ASSERT_EQ(builder.run(test_context({window("granted", "index.html"), window("other", "index.html")})), 0);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) {
    const auto& r = o["result"];
    EXPECT_EQ(r["list_targets"]["error"], "command list_targets not found");
    EXPECT_EQ(r["plugin:os|hostname"]["error"], "Command plugin:os|hostname not allowed by ACL");
    if (o["label"] == "granted")
      EXPECT_EQ(r["plugin:probe|ping"]["ok"], "pong");
    else
      EXPECT_EQ(r["plugin:probe|ping"]["error"], "Command plugin:probe|ping not allowed by ACL");
  }
}

TEST(FrameworkWindows, LabelsAreUniqueAndWindowsCarryTheirSettings) {
  framework::Builder builder;
  std::string second_build_error;
  bool visible_before = true, visible_after = false;
  std::string title;
  builder.setup([&](framework::App& app) {
    exit_after(app, 30);
    std::thread([&, app] {
      auto w = app.build_window(window("solo", "/about"));
      try {
        app.build_window(window("solo", "/about"));
      } catch (const std::exception& e) {
        second_build_error = e.what();
      }
      title = w.title();
      w.hide();
      visible_before = w.is_visible();
      w.show();
      visible_after = w.is_visible();
      w.close();
      // Closing the last window ends the application.
    }).detach();
  });
  EXPECT_EQ(builder.run(test_context({})), 0);
  EXPECT_EQ(second_build_error, "a window with the label `solo` already exists");
  EXPECT_EQ(title, "Probe solo");
  EXPECT_FALSE(visible_before);
  EXPECT_TRUE(visible_after);
}

TEST(FrameworkWindows, WindowsShareOneWebProcessAndOutliveTheFirst) {
  framework::Builder builder;
  bool loaded[3] = {false, false, false};
  int processes_for_two = -1, processes_for_two_after_close = -1;
  builder.setup([&](framework::App& app) {
    exit_after(app, 60);
    std::thread([&, app] {
      auto one = app.build_window(window("one", "/about"));
      loaded[0] = wait_loaded(one);
      auto two = app.build_window(window("two", "/about"));
      loaded[1] = wait_loaded(two);
      processes_for_two = children_named("WebKitWebProces");  // the name is cut to 15 characters
      // The window whose process the others joined goes first.
      one.close();
      auto three = app.build_window(window("three", "/about"));
      loaded[2] = wait_loaded(three);
      processes_for_two_after_close = children_named("WebKitWebProces");
      two.close();
      three.close();
    }).detach();
  });
  EXPECT_EQ(builder.run(test_context({})), 0);
  EXPECT_TRUE(loaded[0] && loaded[1] && loaded[2]);
  EXPECT_EQ(processes_for_two, 1);
  EXPECT_EQ(processes_for_two_after_close, 1);
}

}  // namespace
