#include "capture/focus_window.h"

#include <algorithm>

#include "framework/log.h"
#include "platform/raise_window.h"
#include "capture/list_targets.h"

namespace zembro_lib::services::focus_window {

void bring_window_to_focus(std::uint32_t n) {
  static auto log = framework::log::get("zembro_lib::services::focus_window");
  log->info("Attempting to bring window {} to focus", n);

  const auto windows = list_targets::list_windows_os(false);
  const auto window = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id == n; });
  if (window == windows.end()) {
    log->info("Window with id {} not found", n);
    return;
  }

  const platform::RaiseArguments arguments{std::to_string(window->process_id), window->title,
                                           std::to_string(window->x),          std::to_string(window->y),
                                           std::to_string(window->width),      std::to_string(window->height),
                                           "true"};
  const auto raised = platform::window_raiser().run(arguments);
  if (raised) {
    log->info("Successfully executed AppleScript");
  } else {
    using Kind = platform::RaiseFailure::Kind;
    const auto& failure = raised.failure();
    switch (failure.kind) {
      case Kind::temp_not_created:
        log->info("Failed to create temp file");
        return;
      case Kind::temp_not_written:
        log->info("Failed to write to temp file");
        return;
      case Kind::script_failed:
        log->info("AppleScript execution failed: {}", failure.detail);
        break;
      case Kind::not_started:
        log->info("Failed to execute AppleScript: {}", failure.detail);
        break;
    }
  }
  log->info("Finished attempt to bring window {} to focus", n);
}

}  // namespace zembro_lib::services::focus_window
