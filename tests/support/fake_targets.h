/*
 * Holds one in-memory fake per capture-platform interface, each with a FakeGuard built from it, so
 * declaring one FakeTargets gives a test the whole fake platform. Tests seed the fakes through
 * add_window or their public fields.
 */
#pragma once
// Puts the in-memory capture platform in place for the life of the object.

#include "platform/fake/fake_capture_library.h"
#include "platform/fake/fake_guard.h"
#include "platform/fake/fake_frontmost_window.h"
#include "platform/fake/fake_press_target.h"
#include "platform/fake/fake_raise_window.h"
#include "platform/fake/fake_url_opener.h"
#include "platform/fake/fake_window_server.h"

namespace targets_test {

struct FakeTargets {
  zembro_lib::platform::fake::FakeCaptureLibrary library;
  zembro_lib::platform::fake::FakeWindowServer server;
  zembro_lib::platform::fake::FakeFrontmostWindow frontmost;
  zembro_lib::platform::fake::FakeWindowRaiser raiser;
  zembro_lib::platform::fake::FakeUrlOpener opener;
  zembro_lib::platform::fake::FakePressTarget press_target;

  // Members are built in declaration order and destroyed in reverse, so each guard is made after
  // its fake and is gone before that fake is destroyed.
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::CaptureLibrary> library_guard{library};
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::WindowServer> server_guard{server};
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::FrontmostWindow> frontmost_guard{frontmost};
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::WindowRaiser> raiser_guard{raiser};
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::UrlOpener> opener_guard{opener};
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::PressTarget> press_target_guard{press_target};

  // A listable window of another process and its own-pass entry.
  zembro_lib::platform::CaptureWindow& add_window(std::uint32_t id, std::string app, std::string title,
                                                  std::uint32_t width = 800, std::uint32_t height = 600,
                                                  std::uint32_t layer = 0, std::uint32_t pid = 4242) {
    // The returned reference is the last element of the library's window list, so a test can edit
    // the listed window afterwards; layer and pid go to the server as a separate entry under the
    // same id.
    zembro_lib::platform::CaptureWindow w;
    w.id = id;
    w.app_name = std::move(app);
    w.title = std::move(title);
    w.width = width;
    w.height = height;
    // Every added window reports monitor 7 at scale 1.0, whatever its size.
    w.current_monitor.id = 7;
    w.current_monitor.scale_factor = 1.0f;
    library.window_list->push_back(w);
    server.entries->push_back({id, layer, pid});
    return library.window_list->back();
  }
};

}  // namespace targets_test
