#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "command_dispatcher.h"
#include "context/program_context.h"
#include "capture/capture_record.h"
#include "context/service_address.h"
#include "context/test_limits.h"
#include "capture/events.h"
#include "framework/log.h"
#include "framework/webview/policy.h"
#include "framework/paths.h"
#include "framework/services/plugins.h"
#include "framework/crash/sentry.h"
#include "platform/permissions.h"
#include "services/open_url.h"
#include "recorder/commands.h"
#include "recorder/video_slide.h"
#include "services/quorvel_windows.h"
#include "utils/allocator.h"
#include "utils/build_values.h"
#include "utils/debug_log.h"
#include "utils/private_files.h"
#include "utils/text.h"

namespace zembro_lib {
namespace {

const auto& logger() {
  static const auto l = framework::log::get("zembro_lib");
  return l;
}

std::once_flag INIT;
std::string RELEASE;

// Arguments come from outside and need not be UTF-8: invalid bytes show as U+FFFD.
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += nlohmann::json(utils::text::lossy_utf8(items[i])).dump();
  }
  return out + "]";
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
framework::ApplicationContext build_context_on_big_stack() {
  struct Job {
    std::optional<framework::ApplicationContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = context::build();
        } catch (const std::exception& e) {
          logger()->debug("the application context could not be built: {}", e.what());
        } catch (...) {
          logger()->debug("the application context could not be built: not a standard exception");
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the built-in application context failed while it was being created\n");
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

const std::string& release() {
  std::call_once(INIT, [] { RELEASE = std::string(utils::build_values::product_name()) + "@" + utils::build_values::package_version(); });
  return RELEASE;
}

void setup_hook(framework::App& app) {
  // Both questions are always asked, in this order.
  const bool screen = platform::permissions().screen_capture_granted();
  const bool trusted = platform::permissions().accessibility_trusted();
  if (screen && trusted) return;
  logger()->info("Opening permissions settings");
  try {
    services::windows::show(services::windows::PermissionsSettings{}, app);
  } catch (const std::exception& e) {
    logger()->debug("the permissions window could not be shown: {}", e.what());
  }
}

void on_short(framework::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  try {
    if (main->is_visible()) {
      main->open_devtools();
      return;
    }
    main->show();
    main->set_focus();
  } catch (const std::exception& e) {
    // Showing or focusing failed: the press ends here.
    logger()->debug("the main window could not be shown: {}", e.what());
  }
}

void shortcut_handler(framework::App& app, const std::string& shortcut, bool pressed) {
  if (!pressed) return;  // only presses act
  if (shortcut.find("KeyI") != std::string::npos) on_short(app);
  if (shortcut.find("KeyV") != std::string::npos) services::video_slide::toggle_video_slide_recording();
}

void on_second_instance(const framework::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  logger()->info("{}, {}, {}", app.context().package.name, debug_list(args), utils::text::lossy_utf8(cwd));
}

// Folders of ours that an earlier run (or a copy under a looser mask) left
// open to other users: closed before anything reads them.
std::vector<std::filesystem::path> close_own_folders() {
  const framework::PathResolver paths(utils::build_values::identifier());
  std::vector<std::filesystem::path> closed;
  for (const auto& folder : {paths.app_cache(), paths.app_data(), paths.app_config(), paths.app_log(), paths.app_runtime()})
    if (folder)
      for (auto& path : utils::private_files::close_to_others(*folder)) closed.push_back(std::move(path));
  return closed;
}

int run_with(const std::function<void(framework::App&)>& after_setup) {
  // Whatever the mask the program was started with, what it and its web
  // processes make is the user's alone.
  utils::private_files::keep_private();
  // While only this thread runs: WebKit reads its inspector variables when
  // the first window is made, and nothing started later may see them.
  framework::webview_policy::close_inspectors_unless_developer();
  // A service address that cannot be used ends the start before anything runs.
  const auto service = context::service_override();
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().c_str());
    return 2;
  }
  const auto test_limits = context::test_limits_override();
  if (!test_limits) {
    std::fprintf(stderr, "%s\n", test_limits.error().c_str());
    return 2;
  }
  // Before anything else: a later launch hands over and ends here, having
  // touched none of the running program's files (its log, crash reports,
  // shortcuts, web data).
  framework::plugins::claim_single_instance(utils::build_values::identifier(), utils::build_values::product_name());
  const auto closed = close_own_folders();
  release();
  utils::allocator::tune_for_long_recordings();  // before the threads that would each get an arena
  // The platform's debug lines go to the log under their own targets.
  utils::debug_log::set_sink(
      [](std::string_view target, std::string_view message) { framework::log::get(target)->debug("{}", message); });

  // Held until `run` returns; letting go sends what is pending, for at most 2 s.
  framework::sentry::Options reporting;
  reporting.dsn = framework::sentry::dsn_setting(utils::build_values::sentry_dsn());
  reporting.release = release();
  reporting.sample_rate = 1.0;
  reporting.traces_sample_rate = 0.0;
  reporting.max_breadcrumbs = 100;
  reporting.shutdown_timeout = std::chrono::seconds(2);
  reporting.auto_session_tracking = false;
  if (auto data = framework::PathResolver(utils::build_values::identifier()).app_data()) reporting.crash_folder = *data / "crash-reports";
  auto reporting_guard = framework::sentry::init(reporting);
  // Native crashes are written by an in-process signal handler and sent at
  // the next start; no crash-reporter process is kept.
  framework::sentry::client().start_crash_handler();

  framework::Builder builder;
  builder.plugin(framework::plugins::sentry_bridge())
      .plugin(framework::plugins::log())
      .plugin(framework::plugins::clipboard())
      .plugin(framework::plugins::dialog())
      .plugin(framework::plugins::process())
      .plugin(framework::plugins::registered("shell"))
      .plugin(framework::plugins::updater())
      .plugin(framework::plugins::os())
      .plugin(framework::plugins::registered("openurl"))
      .plugin(framework::plugins::fs())
      .plugin(framework::plugins::registered("positioner"))
      .plugin(framework::plugins::store())
      .plugin(framework::plugins::global_shortcut({"CmdOrCtrl+Shift+Alt+I", "Shift+Alt+V"}, shortcut_handler))
      .plugin(framework::plugins::single_instance(on_second_instance))
      .plugin(framework::plugins::autostart({"--autostart"}));
  if (service.value()) builder.plugin(context::service_page_value(*service.value()));
  if (test_limits.value()) builder.plugin(context::test_limits_page_value(*test_limits.value()));
  builder.setup([after_setup, closed](framework::App& app) {
    if (!closed.empty())
      logger()->info("{} of the program's folders and files were open to other users and were closed, {} among them",
                     closed.size(), utils::text::debug_quoted(closed.front().string()));
    // A capture that a crash or a kill cut off is the user's to finish or discard.
    if (const auto cache = app.path().app_cache()) capture::capture_record::current().load(*cache);
    // The core's events go to every window of this application; the steps
    // also go into the capture's record, for a page that missed them.
    events::set_emitter([app](const std::string& event, const nlohmann::json& payload) {
      capture::capture_record::current().observe(event, payload);
      app.emit(event, payload);
    });
    setup_hook(app);
    if (after_setup) after_setup(app);
  });
  builder.invoke_handler(command_dispatcher);
  // A logout, `kill` or a service manager: the recording under way ends as
  // Complete ends it and is offered at the next start; then the program
  // ends with 0. On a task: the ending waits for the recording's files.
  builder.on_termination([](framework::App& app, const std::string& why) {
    logger()->info("Ending on {}", why);
    app.spawn([app, why] {
      try {
        recorder::commands::end_recording_for_exit(app, why);
      } catch (const std::exception& e) {
        logger()->error("The recording did not end cleanly: {}", e.what());
      }
      app.exit(0);
    });
  });
  // Web links the user follows in a page open in the browser, as `open_url` does.
  builder.on_web_link([](const std::string& url) {
    try {
      services::open_url::open_url(url, framework::PathResolver(utils::build_values::identifier()));
    } catch (const std::exception&) {
      // refused or not opened: logged by open_url
    }
  });

  framework::ApplicationContext context = build_context_on_big_stack();
  try {
    return builder.run(std::move(context));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    return 101;
  }
}

int run() { return run_with(nullptr); }

}  // namespace zembro_lib
