// Recording control of the video path, the recording commands, the
// permission commands and the video-slide switch, over fakes.

#include <algorithm>
#include <cstdio>
#include <future>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/capture_record.h"
#include "capture/events.h"
#include "framework/runtime/main_thread.h"
#include "recorder/commands.h"
#include "recorder/permission_commands.h"
#include "recorder/video_slide.h"
#include "capture/screenshot/screenshot.h"
#include "support/recorder_support.h"
#include "support/temp_dir.h"

namespace {

using namespace recorder_test;
using capture::CaptureMode;
using capture::CaptureStatus;
using ::testing::Contains;
using ::testing::Not;
namespace permissions = zembro_lib::recorder::permissions;
namespace commands = zembro_lib::recorder::commands;
using zembro_lib::services::video_slide::VIDEO_SLIDE_RECORDING_ENABLED;

// Runs `body` in a fresh process (no recording has started there); the
// test passes when it answers 0 failed checks.
template <typename F>
void in_fresh_process(F body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
}

int check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok ? 0 : 1;
}

TEST(VideoCaptureStatus, StopTestIsTrueUnlessRecordingAndPauseTestOnlyWhenPaused) {
  targets_test::LogCapture logs;
  const struct {
    CaptureStatus status;
    bool paused, stop;
  } cases[] = {{CaptureStatus::Recording, false, false},
               {CaptureStatus::Paused, true, true},
               {CaptureStatus::Stopped, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(capture::to_string(c.status)));
    capture::set_capture_status(c.status);
    EXPECT_EQ(logs.lines().back(), "Capture status set to " + std::string(capture::to_string(c.status)));
    const std::size_t will_stop = logs.count_starting_with("Capture will be stopped");
    EXPECT_EQ(capture::if_paused_capture(), c.paused);
    EXPECT_EQ(capture::if_stop_capture(), c.stop);
    EXPECT_EQ(logs.count_starting_with("Capture will be stopped"), will_stop + (c.stop ? 1 : 0));
  }
  capture::set_capture_status(CaptureStatus::Stopped);
}

TEST(VideoControlBeforeAnyStart, PauseChangesNothingStopSetsStoppedAndNothingIsEmitted) {
  in_fresh_process([] {
    targets_test::LogCapture logs;
    EventLog events;
    int failed = 0;
    capture::set_capture_status(CaptureStatus::Paused);
    capture::pause(false);  // no tracker: nothing changes, no listener
    failed += check(capture::if_paused_capture(), "pause without a tracker changed the status");
    capture::stop();
    failed += check(logs.lines().back() == "Capture status set to Stopped", "stop's status line");
    capture::emit_event("recording", true);
    failed += check(logs.lines().back() == "App handle is none, skip event emit", "emit without a handle");
    // The switch flips, but without a tracker the video half sends nothing.
    zembro_lib::services::video_slide::toggle_video_slide_recording();
    failed += check(VIDEO_SLIDE_RECORDING_ENABLED.load(), "switch not flipped");
    failed += check(logs.count_starting_with("start_video_slide_recording") == 1, "switch line");
    failed += check(logs.count_starting_with("Emitting video short cut event") == 0, "event sent without a tracker");
    failed += check(events.events().empty(), "events emitted");
    return failed;
  });
}

TEST(VideoControlBeforeAnyStart, BrokenTrackerLockEndsTheProgramAtTheNextStartWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        framework::log::forward_to([](const std::string& m, int) { std::fprintf(stderr, "%s\n", m.c_str()); });
        try {
          auto holder = capture::event_tracker_inst().lock();
          throw std::runtime_error("failed while holding the tracker");
        } catch (const std::exception&) {
        }
        capture::start(framework::App::headless(test_context()), 0, 7);
      },
      ::testing::ExitedWithCode(1), "Failed lock EVENT_TRACKER_INST: poisoned lock: another task failed inside");
}

class VideoControl : public VideoPathTest {
 protected:
  // The stop, with the frame a live source delivers next: the frame loop
  // sees the stop between frames, and the stop waits for the loop to end.
  void stop_recording_then_a_frame(fake::FakeCaptureStream& stream, std::uint64_t t) {
    auto stopping = std::async(std::launch::async, [&] { commands::stop_recording(app_); });
    ASSERT_TRUE(wait_until([] { return status() == CaptureStatus::Stopped; }));
    stream.push(fake::solid_sample(0, 0, t));
    stopping.get();
  }
  bool listening() { return tracker()->is_listening->load(); }
  fake::FakeCaptureStream* wait_stream() { return streams_.wait_stream(); }
};

TEST_F(VideoControl, StartPauseResumeAndStopDriveStatusTrackerAndListeners) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() / "0.webp") << "of the last recording";
  set_step_and_mode(6, CaptureMode::Video);

  capture::start(app_, 0, 7);
  EXPECT_EQ(status(), CaptureStatus::Recording);
  // The numbering is the screenshot path's, which starts first: left alone here.
  EXPECT_EQ(step(), 6u);
  EXPECT_EQ(mode(), CaptureMode::Video);
  EXPECT_TRUE(listening());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_FALSE(std::filesystem::exists(folder() / "0.webp"));
  EXPECT_EQ(events_.events(), std::vector<Event>{recording(true)});
  for (const char* line : {"Resetting state", "Cache directory cleared successfully", "Cache directory recreated",
                           "Capture status set to Recording", "Attempting to bring window 7 to focus",
                           "Emitted message [recording]: true"})
    EXPECT_THAT(logs_.lines(), Contains(line));
  auto* stream = wait_stream();
  ASSERT_NE(stream, nullptr);

  capture::pause(true);
  EXPECT_EQ(status(), CaptureStatus::Paused);
  EXPECT_FALSE(listening());
  capture::pause(false);  // one more listener
  EXPECT_EQ(status(), CaptureStatus::Recording);
  EXPECT_TRUE(listening());

  // Both listeners serve scrolls on the target.
  ASSERT_TRUE(wait_until([&] {
    auto& s = capture::capture_state();
    std::lock_guard lock(s.target_id.lock);
    return s.target_id.value == 7;  // the frame thread has stored the target
  }));
  for (int i = 0; i < 4; ++i) send({3, zembro_lib::event_tracker::TrackerEventType::ScrollWheel, {10.0, 10.0}});
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("Tracker event received - : ") == 4u; }));

  capture::stop();
  EXPECT_EQ(status(), CaptureStatus::Stopped);
  EXPECT_FALSE(listening());
  EXPECT_EQ(events_.count(recording(false)), 0u);  // not before the frame thread's next frame
  stream->push(fake::solid_sample(64, 48, 1));
  ASSERT_TRUE(events_.wait_for(recording(false)));
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with(">>> Recording stopped") == 1; }));
  capture::emit_event("recording", false);
  EXPECT_EQ(logs_.lines().back(), "App handle is none, skip event emit");
  end_listeners(2);
}

TEST_F(VideoControl, ACutOffCaptureKeepsItsStepFilesUntilTheUserChose) {
  namespace record = zembro_lib::capture::capture_record;
  const auto cache = folder().parent_path();
  std::filesystem::create_directories(folder());
  std::ofstream(folder() / "0.webp") << "of the capture a crash cut off";
  std::ofstream(record::record_file(cache)) << R"({"format":1,"guide":{"id":"g-1"},"steps":[]})";
  record::current().load(cache);
  ASSERT_TRUE(record::current().cut_off_pending());

  commands::start_recording(app_, 0, 7);  // refused: it would write over those steps
  EXPECT_THAT(logs_.lines(), Contains("An unfinished capture waits to be finished or discarded; not starting"));
  EXPECT_EQ(logs_.count_starting_with("Starting recording..."), 0u);
  EXPECT_TRUE(streams_.options().empty());
  // Nor does the video path empty the folder when reached some other way.
  capture::start(app_, 0, 7);
  EXPECT_THAT(logs_.lines(), Contains("The step folder holds an unfinished capture; it is not emptied"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "0.webp"));
  auto* stream = wait_stream();
  ASSERT_NE(stream, nullptr);
  capture::stop();
  stream->push(fake::solid_sample(64, 48, 1));
  ASSERT_TRUE(events_.wait_for(recording(false)));
  end_listeners(1);

  record::current().end(folder());  // the user chose
  EXPECT_FALSE(std::filesystem::exists(folder() / "0.webp"));
  EXPECT_FALSE(std::filesystem::exists(record::record_file(cache)));
  EXPECT_FALSE(record::current().cut_off_pending());
}

struct PermissionCase {
  bool screen, accessibility;
};

class RecordingCommandsWithoutPermission : public VideoControl,
                                           public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(RecordingCommandsWithoutPermission, ShowPermissionsWindowAndStartNothing) {
  permissions_.screen_capture = GetParam().screen;
  permissions_.accessibility = GetParam().accessibility;
  VIDEO_SLIDE_RECORDING_ENABLED.store(true);
  // The permissions window is asked for on this thread; without a display it
  // fails to open, which the command ignores.
  framework::main_thread::mark_current();
  commands::start_recording(app_, 1, 42);
  EXPECT_EQ(permissions_.screen_capture_asked.load(), 1);
  EXPECT_EQ(permissions_.accessibility_asked.load(), 1);  // asked even when the first is missing
  EXPECT_THAT(logs_.lines(), Contains("Required permissions not granted"));
  EXPECT_EQ(logs_.count_starting_with("Starting recording..."), 0u);
  EXPECT_TRUE(VIDEO_SLIDE_RECORDING_ENABLED.load());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(streams_.options().empty());
  VIDEO_SLIDE_RECORDING_ENABLED.store(false);
}

INSTANTIATE_TEST_SUITE_P(Missing, RecordingCommandsWithoutPermission,
                         ::testing::Values(PermissionCase{true, false}, PermissionCase{false, true},
                                           PermissionCase{false, false}));

TEST_F(VideoControl, RecordingCommandsDriveAWholeWindowRecording) {
  targets_.add_window(42, "Editor", "Notes", 640, 480);
  targets_.library.window_images[42] = zembro_lib::platform::RgbaFrame{4, 4, std::vector<std::uint8_t>(64, 90)};
  zembro_lib::platform::FrontmostWindowInfo front;
  front.window_number = 42;
  front.width = front.height = 300;
  targets_.frontmost.info = front;
  VIDEO_SLIDE_RECORDING_ENABLED.store(true);
  std::filesystem::create_directories(folder());

  commands::start_recording(app_, 1, 42);
  EXPECT_THAT(logs_.lines(), Contains("Starting recording... 1, 42"));
  EXPECT_FALSE(VIDEO_SLIDE_RECORDING_ENABLED.load());
  // Both paths have started, each raising the target, before the command answers.
  EXPECT_EQ(targets_.raiser.runs.size(), 2u);
  EXPECT_EQ(events_.events(), (std::vector<Event>{recording(true), recording(true)}));
  auto* stream = wait_stream();
  ASSERT_NE(stream, nullptr);
  std::uint64_t t = 0;
  auto frame = [&] {
    stream->push(fake::solid_sample(64, 48, t += 16'666'667));
    ASSERT_TRUE(stream->wait_idle());
  };
  frame();  // opens step 0

  // A press on the frontmost target window, numbered by the screenshot path
  // (image 0), starts the video path's step 1; a scroll makes it video.
  ASSERT_TRUE(wait_until(zembro_lib::services::screenshot::has_frame));
  zembro_lib::services::screenshot::clicked(1, 1);
  ASSERT_TRUE(wait_until([&] { return step() == 1u; }));
  frame();  // opens step 1
  send({3, zembro_lib::event_tracker::TrackerEventType::ScrollWheel, {1.0, 1.0}});
  ASSERT_TRUE(wait_until([&] { return mode() == CaptureMode::Video; }));
  for (int i = 0; i < 70; ++i) frame();

  commands::pause_recording(true);
  EXPECT_EQ(status(), CaptureStatus::Paused);
  commands::pause_recording(false);  // a second listener from here on

  stop_recording_then_a_frame(*stream, t);
  EXPECT_THAT(logs_.lines(), Contains("Stopping recording..."));
  ASSERT_TRUE(events_.wait_for(recording(false), 2));  // one from each path
  EXPECT_EQ(events_.count(video_converted(1)), 1u);
  // The video path's `recording` false comes after its encoders' events
  // (the screenshot path's image events may still come after both).
  const auto events = events_.events();
  const auto converted = std::find(events.begin(), events.end(), video_converted(1));
  EXPECT_NE(std::find(converted, events.end(), recording(false)), events.end());
  EXPECT_TRUE(std::filesystem::exists(folder() / "1.mp4"));
  end_listeners(2);
}

TEST_F(VideoControl, AnEndingAskedForMidRecordingEndsItAsCompleteDoesAndKeepsItForTheNextStart) {
  namespace record = zembro_lib::capture::capture_record;
  const auto cache = folder().parent_path();
  targets_.add_window(42, "Editor", "Notes", 640, 480);
  targets_.library.window_images[42] = zembro_lib::platform::RgbaFrame{4, 4, std::vector<std::uint8_t>(64, 90)};
  zembro_lib::platform::FrontmostWindowInfo front;
  front.window_number = 42;
  front.width = front.height = 300;
  targets_.frontmost.info = front;
  std::filesystem::create_directories(folder());
  record::current().load(cache);
  ASSERT_TRUE(record::current().begin({{"id", "g-9"}}, "Editor"));
  // As start-up wires it: every event also goes into the capture's record.
  zembro_lib::events::set_emitter([](const std::string& name, const nlohmann::json& payload) {
    record::current().observe(name, payload);
  });

  commands::start_recording(app_, 1, 42);
  auto* stream = wait_stream();
  ASSERT_NE(stream, nullptr);
  std::uint64_t t = 0;
  auto frame = [&] {
    stream->push(fake::solid_sample(64, 48, t += 16'666'667));
    ASSERT_TRUE(stream->wait_idle());
  };
  frame();  // opens step 0
  ASSERT_TRUE(wait_until(zembro_lib::services::screenshot::has_frame));
  zembro_lib::services::screenshot::clicked(1, 1);  // image 0; the video path's step 1
  ASSERT_TRUE(wait_until([&] { return step() == 1u; }));
  frame();  // opens step 1
  send({3, zembro_lib::event_tracker::TrackerEventType::ScrollWheel, {1.0, 1.0}});
  ASSERT_TRUE(wait_until([&] { return mode() == CaptureMode::Video; }));
  for (int i = 0; i < 70; ++i) frame();  // over a second of video, still being written

  // No page answers: the uploads are not waited for here.
  std::future<bool> ended = std::async(std::launch::async, [&] {
    return commands::end_recording_for_exit(app_, "SIGTERM", {.files = 60s, .uploads = 0ms});
  });
  ASSERT_TRUE(wait_until([&] { return status() == CaptureStatus::Stopped; }));
  stream->push(fake::solid_sample(0, 0, t));  // the frame loop sees the stop at its next frame
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_THAT(logs_.lines(), Contains("Asked to end (SIGTERM): the recording under way ends as Complete ends it"));
  EXPECT_THAT(logs_.lines(), Contains("The recording ended on SIGTERM; the next start offers its capture"));
  // The last step was made and the step video finished whole, as at a Complete.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.webp", "1.mp4", "1.webp"}));

  // What the next start finds: the capture with both steps, the click of the first, the video of the last.
  record::CaptureRecord next;
  next.load(cache);
  ASSERT_TRUE(next.cut_off_pending());
  const auto capture = next.describe(folder());
  EXPECT_EQ(capture["guide"]["id"], "g-9");
  ASSERT_EQ(capture["steps"].size(), 2u) << capture.dump();
  EXPECT_TRUE(capture["steps"][0].contains("x"));
  EXPECT_EQ(capture["steps"][0]["width"], 640);
  EXPECT_EQ(capture["steps"][1]["video_status"], "converted");
  EXPECT_FALSE(capture["steps"][1].contains("x"));  // the last step has no click
  EXPECT_EQ(capture["lost_videos"], nlohmann::json::array());

  // Asked again with nothing under way: nothing to end.
  EXPECT_FALSE(commands::end_recording_for_exit(app_, "SIGINT"));
  EXPECT_THAT(logs_.lines(), Contains("Asked to end (SIGINT); no recording is under way"));
  events_.install();
  record::current().end(folder());
  end_listeners(1);
}

TEST_F(VideoControl, VideoSlideSwitchAdvancesTheStepInVideoModeThenOut) {
  // Both paths: the screenshot path's placeholders number the slide for both.
  commands::start_recording(app_, 0, 7);
  ASSERT_NE(wait_stream(), nullptr);

  zembro_lib::services::video_slide::toggle_video_slide_recording();
  EXPECT_TRUE(VIDEO_SLIDE_RECORDING_ENABLED.load());
  EXPECT_FALSE(listening());  // presses and scrolls no longer reach the listener
  ASSERT_TRUE(wait_until([&] { return step() == 1u && mode() == CaptureMode::Video; }));

  zembro_lib::services::video_slide::toggle_video_slide_recording();
  EXPECT_FALSE(VIDEO_SLIDE_RECORDING_ENABLED.load());
  EXPECT_TRUE(listening());
  ASSERT_TRUE(wait_until([&] { return step() == 2u && mode() == CaptureMode::Screenshot; }));
  for (const char* line : {"start_video_slide_recording", "end_video_slide_recording"})
    EXPECT_THAT(logs_.lines(), Contains(line));
  EXPECT_EQ(logs_.count_starting_with("Emitting video short cut event"), 2u);
  // The listener has taken both switches before the stop: one still queued
  // then would end it, and end_listeners' own event would find no listener.
  ASSERT_TRUE(wait_until([&] {
    return logs_.count_starting_with("Event received: TrackerEvent { pid: 0, event_type: VideoShortCut") == 2;
  }));

  const std::size_t stopped = logs_.count_starting_with(">>> Recording stopped");
  stop_recording_then_a_frame(*streams_.wait_stream(), 1);
  ASSERT_TRUE(events_.wait_for(recording(false), 2));
  ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with(">>> Recording stopped") >= stopped + 2; }));  // one per path
  end_listeners(1);
}

// One numbering: the screenshot path numbers every step, the video path
// follows, so whatever the user does around presses, slide switches, a
// pause and the stop, every video is made for a step that has its image.

enum class Act { Frame, Video, Press, Scroll, SlideOn, SlideOff, Pause, Resume };

struct NumberingCase {
  const char* name;
  std::vector<Act> acts;  // then the stop
  std::set<std::uint32_t> videos;
  std::uint32_t images;  // numbered 0 .. images - 1, the last step at stop included
};

const NumberingCase numbering_cases[] = {
    {"PressesAndScrolls",
     {Act::Frame, Act::Scroll, Act::Video, Act::Press, Act::Frame, Act::Press, Act::Scroll, Act::Video},
     {0, 2}, 3},
    {"SlideBetweenPresses",
     {Act::Frame, Act::Press, Act::SlideOn, Act::Video, Act::SlideOff, Act::Frame, Act::Press}, {2}, 5},
    // A press the poller saw as the slide began, and one right after its end,
    // with no frame between them and the switches.
    {"PressesRightAtBothSwitches",
     {Act::Frame, Act::Press, Act::SlideOn, Act::Press, Act::Video, Act::SlideOff, Act::Press, Act::Frame}, {2}, 5},
    {"SlideRightAfterAPressBeforeAnyFrameOfItsStep",
     {Act::Frame, Act::Scroll, Act::Video, Act::Press, Act::SlideOn, Act::Video, Act::SlideOff, Act::Frame},
     {0, 2}, 4},
    {"PressWhilePausedAndSlideSwitchedWhilePaused",
     {Act::Frame, Act::Press, Act::Pause, Act::Press, Act::SlideOn, Act::Resume, Act::Video, Act::Pause,
      Act::SlideOff, Act::Resume, Act::Frame, Act::Press},
     {2}, 5},
    {"StopWhileASlideRuns", {Act::Frame, Act::Press, Act::SlideOn, Act::Video}, {2}, 3},
};

class Numbering : public VideoControl, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(Numbering, EveryVideoIsMadeForAStepWithItsImage) {
  targets_.library.monitor_images[7] = zembro_lib::platform::RgbaFrame{4, 4, std::vector<std::uint8_t>(64, 200)};
  VIDEO_SLIDE_RECORDING_ENABLED.store(false);
  commands::start_recording(app_, 0, 7);
  auto* stream = wait_stream();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(wait_until(zembro_lib::services::screenshot::has_frame));
  ASSERT_TRUE(wait_until([&] {
    auto& s = capture::capture_state();
    std::lock_guard lock(s.target_id.lock);
    return s.target_id.value == 7;  // the frame thread has stored the target
  }));
  std::uint64_t t = 0;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      stream->push(fake::solid_sample(64, 48, t += 16'666'667));
      ASSERT_TRUE(stream->wait_idle());
    }
  };
  int listeners = 1;  // one more per resume; a slide event while paused ends one
  bool paused = false;
  for (Act act : GetParam().acts) {
    if ((act == Act::SlideOn || act == Act::SlideOff) && paused) --listeners;
    if (act == Act::Pause || act == Act::Resume) paused = act == Act::Pause;
    if (act == Act::Resume) ++listeners;
    switch (act) {
      case Act::Frame: frames(1); break;
      case Act::Video: frames(70); break;  // more than a second
      case Act::Press: zembro_lib::services::screenshot::clicked(10, 10); break;
      case Act::Scroll: {
        const std::size_t seen = logs_.count_starting_with("Tracker event received - : ");
        send({3, zembro_lib::event_tracker::TrackerEventType::ScrollWheel, {10.0, 10.0}});
        ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with("Tracker event received - : ") > seen; }));
        break;
      }
      case Act::SlideOn:
      case Act::SlideOff: {
        // Taken by the listener before the next act: a switch still queued
        // at the stop would end it, and end_listeners' own event find none.
        const char* taken = "Event received: TrackerEvent { pid: 0, event_type: VideoShortCut";
        const std::size_t seen = logs_.count_starting_with(taken);
        zembro_lib::services::video_slide::toggle_video_slide_recording();
        ASSERT_TRUE(wait_until([&] { return logs_.count_starting_with(taken) > seen; }));
        break;
      }
      case Act::Pause: commands::pause_recording(true); break;
      case Act::Resume: commands::pause_recording(false); break;
    }
  }
  stop_recording_then_a_frame(*stream, t);
  ASSERT_TRUE(events_.wait_for(recording(false), 2));

  std::set<std::uint32_t> images, videos;
  for (const auto& e : events_.events()) {
    if (e.name != "step_added" && e.name != "step_updated") continue;
    const auto record = nlohmann::json::parse(e.payload.get<std::string>());
    if (e.name == "step_added") images.insert(record["step_num"].get<std::uint32_t>());
    if (record.contains("video_status")) videos.insert(record["step_num"].get<std::uint32_t>());
  }
  std::set<std::uint32_t> all_images;
  for (std::uint32_t n = 0; n < GetParam().images; ++n) all_images.insert(n);
  EXPECT_EQ(images, all_images);
  EXPECT_EQ(videos, GetParam().videos);
  // No encoder was opened for a step without an image either.
  for (const auto& line : logs_.lines()) {
    if (line.starts_with("Spawning encoder thread for step: ")) {
      EXPECT_TRUE(images.contains(std::stoul(line.substr(34)))) << line;
    }
  }
  end_listeners(listeners);
}

INSTANTIATE_TEST_SUITE_P(Table, Numbering, ::testing::ValuesIn(numbering_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Permissions.

struct StateCase {
  bool screen, accessibility;
  const char* json;
};

TEST_F(VideoControl, CheckPermissionsAnswersBothStatesInDeclarationOrder) {
  const StateCase cases[] = {
      {true, true, R"({"screenCapture":"granted","accessibility":"granted"})"},
      {true, false, R"({"screenCapture":"granted","accessibility":"denied"})"},
      {false, true, R"({"screenCapture":"denied","accessibility":"granted"})"},
      {false, false, R"({"screenCapture":"denied","accessibility":"denied"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    permissions_.screen_capture = c.screen;
    permissions_.accessibility = c.accessibility;
    EXPECT_EQ(permissions::check_permissions().dump(), c.json);
    EXPECT_EQ(permissions::request_permission(permissions::Permission::ScreenCapture), c.screen);
    EXPECT_EQ(permissions::request_permission(permissions::Permission::Accessibility), c.accessibility);
  }
  // The object form with a null value reads as the name itself.
  EXPECT_EQ(permissions::permission_from_json(nlohmann::json::parse(R"({"accessibility":null})")),
            permissions::Permission::Accessibility);
  EXPECT_ANY_THROW(permissions::permission_from_json("microphone"));
  EXPECT_ANY_THROW(permissions::permission_from_json(nlohmann::json::parse(R"({"accessibility":1})")));
  EXPECT_ANY_THROW(permissions::permission_from_json(nlohmann::json::parse(R"({"a":null,"b":null})")));
}

TEST_F(VideoControl, PermissionSettingsOpenNothingOnX11AndTheLogSaysWhy) {
  const struct {
    permissions::Permission permission;
    bool granted;
    const char* line;
  } cases[] = {
      {permissions::Permission::ScreenCapture, true, "Screen recording needs no permission on X11: nothing to open"},
      {permissions::Permission::ScreenCapture, false,
       "Screen recording needs no permission on X11, nothing to open: the X server does not let Quorvel read the "
       "screen; start Quorvel in a session whose X server allows it"},
      {permissions::Permission::Accessibility, true, "Accessibility needs no permission on X11: nothing to open"},
      {permissions::Permission::Accessibility, false,
       "Accessibility needs no permission on X11, nothing to open: the X server lacks the XInput2 extension, which "
       "Quorvel needs to see mouse presses and keys"},
  };
  targets_test::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Only the state of the permission asked about decides the line.
    permissions_.screen_capture = c.permission == permissions::Permission::ScreenCapture ? c.granted : !c.granted;
    permissions_.accessibility = c.permission == permissions::Permission::Accessibility ? c.granted : !c.granted;
    permissions::open_permission_settings(c.permission);
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines().back(), c.line);
  }
  EXPECT_THAT(targets_.opener.opened, testing::IsEmpty());
}

}  // namespace
