#pragma once
// Drives pages from a test thread: runs the body of an async function in a
// window's page and waits for what it answers, which comes back through the
// bridge as the program command "probe_report".

#include <chrono>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace test_support {

class PageDriver {
 public:
  // For the application's invoke handler; answers whether the call was ours.
  bool handle(framework::Invocation& call) {
    if (call.command == "probe_loaded") {
      std::lock_guard lock(mutex_);
      loaded_.insert(call.window_label);
      changed_.notify_all();
    } else if (call.command == "probe_report") {
      std::lock_guard lock(mutex_);
      reports_[call.args.value("id", 0)] = call.args;
      changed_.notify_all();
    } else {
      return false;
    }
    call.responder.resolve(nullptr);
    return true;
  }

  // Waits until the page of `label` has loaded with its bridge.
  void wait_loaded(const framework::App& app, const std::string& label,
                   std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (auto w = app.get_window(label)) {
        try {
          w->eval("window.__QUORVEL__ && document.readyState === 'complete' && "
                  "window.__QUORVEL__.invoke('probe_loaded', {})");
        } catch (const std::runtime_error&) {
        }
      }
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return loaded_.count(label) > 0; })) return;
    }
    throw std::runtime_error("the page of " + label + " did not load");
  }

  // Runs `body` as the body of an async function in the page; answers its
  // value, throws its error (or on a timeout).
  nlohmann::json run(const framework::App& app, const std::string& label, const std::string& body,
                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
    wait_loaded(app, label);
    int id;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
    }
    const std::string n = std::to_string(id);
    app.get_window(label)->eval("(async () => {\n" + body + "\n})().then(" +
                                "(value) => window.__QUORVEL__.invoke('probe_report', {id: " + n +
                                ", ok: true, value: value === undefined ? null : value}), " +
                                "(error) => window.__QUORVEL__.invoke('probe_report', {id: " + n +
                                ", ok: false, error: String(error)}));");
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return reports_.count(id) > 0; }))
      throw std::runtime_error("no answer from the page of " + label);
    const auto report = reports_[id];
    if (!report.value("ok", false)) throw std::runtime_error(report.value("error", std::string("failed")));
    return report["value"];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> loaded_;
  std::map<int, nlohmann::json> reports_;
  int next_id_ = 1;
};

using PageBody = std::function<void(framework::App&, PageDriver&)>;

// Runs the application built by `builder` with `context`: `body` runs on a
// thread of its own with a driver for the pages, and the application ends
// when it returns (exit code 0), or after a minute with exit code 99. A
// throw from `body` fails the test.
inline int run_pages(framework::Builder& builder, framework::ApplicationContext context, const PageBody& body) {
  PageDriver driver;
  builder.invoke_handler([&driver](framework::App&, framework::Invocation& call) { return driver.handle(call); });
  builder.setup([&](framework::App& app) {
    std::thread([app] {
      std::this_thread::sleep_for(std::chrono::seconds(60));  // a time limit, not a wait
      app.exit(99);
    }).detach();
    std::thread([&body, &driver, app]() mutable {
      try {
        body(app, driver);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      app.exit(0);
    }).detach();
  });
  return builder.run(std::move(context));
}

}  // namespace test_support
