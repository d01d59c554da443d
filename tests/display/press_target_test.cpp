// A window recording counts only the presses that land on the window or on
// a popup of its own: a press on the desktop or on another program's window
// makes no step, also under a window manager that leaves the focus on the
// recorded window then (Xfwm4, on an X server of the test's own), and under
// openbox. The press that brings the target back to the front is a step,
// before the window manager has moved the focus to it (held up: stopped
// until the press is decided) and where it never does, also under Xfwm4
// with its compositor on; a target that is closed is told once.

#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/screenshot/frame_loop.h"
#include "capture/screenshot/screenshot.h"
#include "display/own_x_server.h"
#include "display/x_test_client.h"
#include "platform/press_target.h"
#include "recorder/commands.h"
#include "support/recorder_support.h"
#include "support/x_windows.h"

namespace {

using namespace recorder_test;
namespace screenshot = zembro_lib::services::screenshot;
namespace commands = zembro_lib::recorder::commands;

constexpr const char* kOwnServerRun = "QUORVEL_TEST_OWN_WINDOW_MANAGER";
constexpr const char* kManagerPid = "QUORVEL_TEST_WINDOW_MANAGER_PID";

std::vector<nlohmann::json> added_steps(const EventLog& events) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events.events())
    if (e.name == "step_added") out.push_back(nlohmann::json::parse(e.payload.get<std::string>()));
  return out;
}

// An override-redirect window of the same client as the target: a menu,
// which takes its own presses (they would reach the root otherwise, where a
// window manager takes them for presses on the desktop).
class Popup {
 public:
  Popup(targets_test::x11::Connection& c, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h)
      : c_(c), id_(xcb_generate_id(c.get())) {
    const std::uint32_t values[] = {0xe0e0e0, 1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, id_, c.root(), x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      c.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c.get(), id_);
    xcb_flush(c.get());
    targets_test::wait_until([&] { return targets_test::x11::viewable(c_, id_); });
  }
  ~Popup() {
    xcb_destroy_window(c_.get(), id_);
    xcb_flush(c_.get());
  }

 private:
  targets_test::x11::Connection& c_;
  xcb_window_t id_;
};

enum class Lands { Desktop, OtherProgram, Target, Popup };

struct PressCase {
  const char* name;
  Lands on;
};

// The presses of one recording, in order; the target and its popup make steps.
const PressCase presses[] = {
    {"desktop", Lands::Desktop},       {"target", Lands::Target},
    {"other program", Lands::OtherProgram}, {"popup", Lands::Popup},
    {"desktop again", Lands::Desktop}, {"target again", Lands::Target},
};

// `keeps_focus`: the window manager leaves the focus on the target when the
// desktop or a window that takes no focus is pressed.
void presses_count_only_on_the_target(bool keeps_focus) {
  test_support::TempHome home;
  targets_test::LogCapture logs;
  EventLog events;
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  const auto other_c = test_support::open_x_connection();  // another program
  targets_test::TestWindow target(c, {.title = "Recorded window", .x = 200, .y = 150, .width = 500, .height = 400});
  targets_test::TestWindow other(*other_c, {.title = "Other program", .pid = 1, .x = 900, .y = 150, .width = 400,
                                            .height = 300, .colour = 0x30a030, .takes_focus = false});
  ASSERT_TRUE(target.managed() && other.managed());
  const auto t = target.rect(), o = other.rect();
  const framework::App app = framework::App::headless(test_context());

  commands::start_recording(app, 1, target.id());
  ASSERT_TRUE(events.wait_for(recording(true), 2));
  ASSERT_TRUE(targets_test::wait_until([&] { return target.is_active(); })) << "the target was not raised";
  ASSERT_TRUE(targets_test::wait_until(screenshot::has_frame));
  // A menu of the target, reaching out past the window's right edge.
  Popup popup(c, std::int16_t(t.x + int(t.width) - 60), std::int16_t(t.y + 40), 160, 120);

  const test_x::Point at[] = {{60, 900},                                          // nothing there: the root
                              {t.x + 100, t.y + 100},                             // the target
                              {o.x + 200, o.y + 150},                             // the other program
                              {t.x + int(t.width) + 60, t.y + 100},               // the popup, outside the window
                              {1700, 1000}, {t.x + 300, t.y + 250}};
  test_x::Client input;
  std::size_t decided = 0, steps = 0;
  auto decisions = [&] {
    std::size_t n = added_steps(events).size();
    for (const char* refused : {"Press is not on the target window, skip click tracking",
                                "Target window is not active, skip click tracking", "Error getting active window data"})
      n += logs.count_starting_with(refused);
    return n;
  };
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    SCOPED_TRACE(presses[i].name);
    const bool counts = presses[i].on == Lands::Target || presses[i].on == Lands::Popup;
    if (counts && !target.is_active()) {
      // A window manager that took the focus away on the press before: the
      // user comes back to the window before pressing it or its menu.
      target.activate();
      ASSERT_TRUE(targets_test::wait_until([&] { return target.is_active(); }));
    }
    input.move(at[i]);
    input.press(1);
    std::this_thread::sleep_for(30ms);
    input.release(1);
    ASSERT_TRUE(targets_test::wait_until([&] { return decisions() > decided; })) << "the press was not decided";
    decided = decisions();
    steps += counts;
    EXPECT_EQ(added_steps(events).size(), steps);
    if (keeps_focus && (presses[i].on == Lands::Desktop || presses[i].on == Lands::OtherProgram)) {
      EXPECT_TRUE(target.is_active()) << "the window manager took the focus from the target";
      EXPECT_EQ(logs.count_starting_with("Press is not on the target window, skip click tracking"), decided - steps);
    }
    std::this_thread::sleep_for(100ms);  // the pointer stays until the press has been read
  }

  // The video path's target test: scrolling on another program's window is
  // not scrolling the target (on the desktop Xfwm4 would switch workspaces).
  const char* const skipped = keeps_focus ? "[check_target_clicked] Press is not on the target window"
                                          : "Event is not video short cut and target is not clicked, skip";
  const std::size_t refused = logs.count_starting_with(skipped);
  input.move(at[2]);
  input.click(5);
  EXPECT_TRUE(targets_test::wait_until([&] { return logs.count_starting_with(skipped) > refused; }));
  commands::stop_recording(app);
  ASSERT_TRUE(events.wait_for(recording(false), 2));

  const auto added = added_steps(events);
  ASSERT_EQ(added.size(), steps + 1) << ::testing::PrintToString(logs.lines());  // the last step at stop
  for (std::size_t n = 0; n < added.size(); ++n) EXPECT_EQ(added[n]["step_num"], n);
  // The popup's press lies right of the window: past 100 % of its width.
  EXPECT_GT(added[1]["x"].get<double>(), 100.0);
}

// The platform's answer on its own, with the pointer at the point (the
// server's own pick) and moved away (the stacking order at the point).
void lands_on_the_window_its_frame_and_its_popups() {
  const auto own_c = test_support::open_x_connection();
  targets_test::x11::Connection& c = *own_c;
  const auto other_c = test_support::open_x_connection();
  targets_test::TestWindow target(c, {.title = "Target", .x = 200, .y = 150, .width = 400, .height = 300});
  targets_test::TestWindow other(*other_c, {.title = "Other", .pid = 1, .x = 700, .y = 150, .width = 300,
                                            .height = 300, .takes_focus = false});
  ASSERT_TRUE(target.managed() && other.managed());
  const auto t = target.rect(), o = other.rect();
  const auto frame = test_x::Client().frame_of(target.id()).second;  // the top-left of its decoration
  Popup popup(c, std::int16_t(t.x + int(t.width) - 40), std::int16_t(t.y + 20), 120, 80);
  const struct {
    const char* name;
    test_x::Point at;
    bool lands;
  } cases[] = {
      {"inside", {t.x + 50, t.y + 50}, true},
      {"its popup, past its edge", {t.x + int(t.width) + 40, t.y + 60}, true},
      // Its title bar (a frame's corners may be cut off by its shape).
      {"its frame", {t.x + int(t.width) / 2, (frame.y + t.y) / 2}, true},
      {"another program", {o.x + 100, o.y + 100}, false},
      {"the desktop", {60, 1000}, false},
  };
  test_x::Client input;
  for (const bool pointer_there : {true, false}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (pointer_there ? ", pointer there" : ", pointer moved on"));
      input.move(pointer_there ? k.at : test_x::Point{1900, 5});
      EXPECT_EQ(zembro_lib::platform::press_target().lands_on_window(k.at.x, k.at.y, target.id()), k.lands);
    }
  }
}

// The recorded window and another program's beside it, each made by a
// client of its own.
struct TwoWindows {
  explicit TwoWindows(bool target_takes_focus)
      : target(*target_c, {.title = "Recorded window", .x = 200, .y = 150, .width = 500, .height = 400,
                           .takes_focus = target_takes_focus}),
        other(*other_c, {.title = "Other program", .pid = 1, .x = 900, .y = 150, .width = 400, .height = 300,
                         .colour = 0x30a030}) {}
  const std::unique_ptr<zembro_lib::platform::x11::Connection> target_c = test_support::open_x_connection();
  const std::unique_ptr<zembro_lib::platform::x11::Connection> other_c = test_support::open_x_connection();
  targets_test::TestWindow target;
  targets_test::TestWindow other;
};

// The user goes back and forth between another program's window and the
// target, as one does when coming back to the window one records: every
// press on the target is a step, the one that brings it to the front
// included, and no press on the other window is. `target_takes_focus`
// false: a target the window manager never focuses, so that the focus stays
// on the other window, as under a window manager that moves no focus on a
// press. `held_manager`: the window manager's process, stopped from each
// press on the target until that press is decided, so that the focus
// certainly moves only after it, as on a busy machine.
void back_and_forth_between_two_windows(bool target_takes_focus, int rounds, pid_t held_manager = 0) {
  test_support::TempHome home;
  targets_test::LogCapture logs;
  EventLog events;
  TwoWindows windows(target_takes_focus);
  auto& target = windows.target;
  auto& other = windows.other;
  ASSERT_TRUE(target.managed() && other.managed());
  const auto t = target.rect(), o = other.rect();
  const framework::App app = framework::App::headless(test_context());

  commands::start_recording(app, 1, target.id());
  ASSERT_TRUE(events.wait_for(recording(true), 2));
  if (target_takes_focus) {
    ASSERT_TRUE(targets_test::wait_until([&] { return target.is_active(); }));
  }
  ASSERT_TRUE(targets_test::wait_until(screenshot::has_frame));

  test_x::Client input;
  std::size_t decided = 0;
  auto decisions = [&] {
    std::size_t n = added_steps(events).size();
    for (const char* refused : {"Press is not on the target window, skip click tracking",
                                "Target window is not active, skip click tracking", "Error getting active window data"})
      n += logs.count_starting_with(refused);
    return n;
  };
  std::size_t steps = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const bool on_target : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (on_target ? ", the target" : ", the other window"));
      // A new place each time, so no press is taken for the one before.
      input.move(on_target ? test_x::Point{t.x + 50 + 20 * round, t.y + 60 + 10 * round}
                           : test_x::Point{o.x + 40 + 15 * round, o.y + 50 + 10 * round});
      // Going on however this press ends, so that the server's stop can end it.
      struct Held {
        pid_t pid;
        explicit Held(pid_t p) : pid(p) {
          if (pid > 0) ::kill(pid, SIGSTOP);
        }
        ~Held() { resume(); }
        void resume() {
          if (pid > 0) ::kill(pid, SIGCONT);
          pid = 0;
        }
      } held(on_target ? held_manager : 0);
      input.click(1);
      const bool was_decided = targets_test::wait_until([&] { return decisions() > decided; });
      if (held.pid > 0) {
        EXPECT_FALSE(target.is_active()) << "the focus moved while the window manager was stopped";
        held.resume();
        ASSERT_TRUE(targets_test::wait_until([&] { return target.is_active(); })) << "the press gave no focus";
      }
      ASSERT_TRUE(was_decided) << "the press was not decided";
      decided = decisions();
      steps += on_target;
      EXPECT_EQ(added_steps(events).size(), steps) << ::testing::PrintToString(logs.lines());
    }
  }
  if (!target_takes_focus) {
    EXPECT_TRUE(other.is_active()) << "the window manager focused the target";
  }
  commands::stop_recording(app);
  ASSERT_TRUE(events.wait_for(recording(false), 2));
  const auto added = added_steps(events);
  ASSERT_EQ(added.size(), steps + 1);  // the last step at stop
  for (std::size_t n = 0; n < steps; ++n) {
    EXPECT_EQ(added[n]["step_num"], n);
    EXPECT_DOUBLE_EQ(added[n]["x"].get<double>(), (50.0 + 20 * double(n)) * 100 / t.width) << n;
  }
}

// The target's client is killed mid-recording: the log says so once and the
// pages hear of it once, though the frame loop looks for it four times a
// second; presses make no step, and the stop ends the recording as usual.
void a_closed_target_is_told_once() {
  test_support::TempHome home;
  targets_test::LogCapture logs;
  EventLog events;
  TwoWindows windows(true);
  auto& target = windows.target;
  auto& other = windows.other;
  ASSERT_TRUE(target.managed() && other.managed());
  const auto t = target.rect(), o = other.rect();
  const framework::App app = framework::App::headless(test_context());
  commands::start_recording(app, 1, target.id());
  ASSERT_TRUE(events.wait_for(recording(true), 2));
  ASSERT_TRUE(targets_test::wait_until(screenshot::has_frame));
  test_x::Client input;
  input.move({t.x + 100, t.y + 100});
  input.click(1);
  ASSERT_TRUE(targets_test::wait_until([&] { return added_steps(events).size() == 1; }));

  xcb_kill_client(windows.other_c->get(), target.id());
  xcb_flush(windows.other_c->get());
  const Event gone{"target_window_gone", true};
  ASSERT_TRUE(events.wait_for(gone));
  const std::string missing = "Window " + std::to_string(target.id()) + " not found";
  // Four more cycles of the frame loop, one every 250 ms, with the window still gone.
  EXPECT_TRUE(test_support::nothing_for(4 * screenshot::frame_interval, [&] { return events.count(gone) > 1; }));
  EXPECT_EQ(logs.count_starting_with(missing), 1u);
  for (const test_x::Point at : {test_x::Point{t.x + 100, t.y + 100}, test_x::Point{o.x + 100, o.y + 100}}) {
    const std::size_t pressed = logs.count_starting_with("[clicked] Clicked");
    input.move(at);
    input.click(1);
    ASSERT_TRUE(targets_test::wait_until([&] { return logs.count_starting_with("[clicked] Clicked") > pressed; }));
  }
  commands::stop_recording(app);
  ASSERT_TRUE(events.wait_for(recording(false), 2));
  EXPECT_EQ(added_steps(events).size(), 1u) << "a step of a window that is gone";
  EXPECT_EQ(events.count(gone), 1u);
  EXPECT_EQ(logs.count_starting_with(missing), 1u);
}

TEST(PressTarget, UnderOpenboxOnlyTheTargetAndItsPopupMakeSteps) { presses_count_only_on_the_target(false); }

TEST(PressTarget, UnderOpenboxAPressLandsOnTheWindowItsFrameAndItsPopups) {
  lands_on_the_window_its_frame_and_its_popups();
}

TEST(PressTarget, UnderOpenboxThePressThatBringsTheTargetBackIsAStepEachTime) {
  back_and_forth_between_two_windows(true, 20);
}

TEST(PressTarget, UnderOpenboxATargetThatNeverGetsTheFocusCountsWhereItIsPressed) {
  back_and_forth_between_two_windows(false, 5);
}

TEST(PressTarget, UnderOpenboxAClosedTargetIsToldOnce) { a_closed_target_is_told_once(); }

TEST(PressTarget, UnderXfwm4WhichKeepsTheFocusOnADesktopPress) {
  test_x::OwnXServer server(test_x::xfwm4_server());
  ASSERT_TRUE(server.ready()) << "no X server with Xfwm4\n" << server.log();
  const auto [passed, output] = server.run_tests("PressTargetOnOwnServer.OnlyTheTargetAndItsPopupMakeSteps",
                                                 std::string(kOwnServerRun) + "=1");
  EXPECT_TRUE(passed) << output << "\nX server and window manager:\n" << server.log();
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << output;
}

TEST(PressTarget, UnderOpenboxHeldUpThePressOnTheTargetCountsBeforeTheFocusMoves) {
  test_x::OwnXServer server({});
  ASSERT_TRUE(server.ready()) << "no X server with openbox\n" << server.log();
  const auto [passed, output] =
      server.run_tests("PressTargetOnOwnServer.HeldUp*", std::string(kOwnServerRun) + "=1 " + kManagerPid + "=" +
                                                             std::to_string(server.window_manager_pid()));
  EXPECT_TRUE(passed) << output << "\nX server and window manager:\n" << server.log();
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << output;
}

TEST(PressTargetOnOwnServer, HeldUpThePressOnTheTargetCountsBeforeTheFocusMoves) {
  const char* manager = std::getenv(kManagerPid);
  if (!std::getenv(kOwnServerRun) || !manager)
    GTEST_SKIP() << "runs inside PressTarget.UnderOpenboxHeldUpThePressOnTheTargetCountsBeforeTheFocusMoves";
  back_and_forth_between_two_windows(true, 5, static_cast<pid_t>(std::stol(manager)));
}

TEST(PressTarget, UnderXfwm4WithItsCompositor) {
  test_x::OwnXServer server(test_x::xfwm4_compositing_server());
  ASSERT_TRUE(server.ready()) << "no X server with Xfwm4\n" << server.log();
  const auto [passed, output] =
      server.run_tests("PressTargetOnOwnServer.Composited*", std::string(kOwnServerRun) + "=1");
  EXPECT_TRUE(passed) << output << "\nX server and window manager:\n" << server.log();
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << output;
}

TEST(PressTargetOnOwnServer, CompositedThePressThatBringsTheTargetBackIsAStep) {
  if (!std::getenv(kOwnServerRun)) GTEST_SKIP() << "runs inside PressTarget.UnderXfwm4WithItsCompositor";
  const auto c = test_support::open_x_connection();
  // A compositing manager owns this selection while it composites.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(c->screen_number());
  ASSERT_TRUE(targets_test::wait_until([&] {
    auto owner = targets_test::x11::reply(
        xcb_get_selection_owner_reply(c->get(), xcb_get_selection_owner(c->get(), c->atom(selection)), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
  })) << "the window manager does not composite";
  bool managing = false;
  for (int i = 0; i < 3 && !managing; ++i) managing = targets_test::TestWindow(*c, {.title = "First"}).managed();
  ASSERT_TRUE(managing) << "the window manager manages no window";
  lands_on_the_window_its_frame_and_its_popups();
  back_and_forth_between_two_windows(true, 10);
}

TEST(PressTargetOnOwnServer, OnlyTheTargetAndItsPopupMakeSteps) {
  if (!std::getenv(kOwnServerRun)) GTEST_SKIP() << "runs inside PressTarget.UnderXfwm4WhichKeepsTheFocusOnADesktopPress";
  // A new window manager may take a while before it manages its first window.
  const auto own_c = test_support::open_x_connection();
  bool managing = false;
  for (int i = 0; i < 3 && !managing; ++i) managing = targets_test::TestWindow(*own_c, {.title = "First"}).managed();
  ASSERT_TRUE(managing) << "the window manager manages no window";
  lands_on_the_window_its_frame_and_its_popups();
  presses_count_only_on_the_target(true);
  back_and_forth_between_two_windows(true, 10);
}

}  // namespace
