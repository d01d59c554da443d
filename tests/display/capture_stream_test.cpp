// The X11 capture stream against a real X server: what the frames hold, the
// pointer and the press ring drawn in, their times, and the end of a stream.

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "display/x_test_client.h"
#include "platform/capture_stream.h"
#include "platform/fake/fake_permissions.h"
#include "platform/permissions.h"
#include "support/x_windows.h"

namespace {

using namespace std::chrono_literals;
namespace p = zembro_lib::platform;

std::unique_ptr<p::CaptureStream> build(std::optional<p::CaptureArea> area, bool cursor = true) {
  p::CaptureOptions options;
  options.crop_area = area;
  options.show_cursor = cursor;
  options.show_highlight = cursor;
  auto stream = p::capture_stream_factory().build(options);
  EXPECT_TRUE(stream) << stream.error();
  return stream ? std::move(stream).value() : nullptr;
}

// B, G, R of a pixel.
std::array<int, 3> bgr(const p::SampleBuffer& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = f.pixels + y * f.stride + x * 4;
  return {px[0], px[1], px[2]};
}

p::SampleBuffer next(p::CaptureStream& s) {
  auto f = s.next_frame();
  EXPECT_TRUE(f) << f.error();
  return f ? std::move(f).value() : p::SampleBuffer{};
}

std::uint64_t steady_ns() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A frame taken a little after now: older ones still queued are passed over.
p::SampleBuffer fresh(p::CaptureStream& s) {
  const std::uint64_t after = steady_ns() + 30'000'000;
  for (;;) {
    auto f = s.next_frame();
    if (!f) return {};
    if (f.value().display_time >= after) return std::move(f).value();
  }
}

targets_test::WindowSpec window_spec(const char* title, std::int16_t x, std::int16_t y, std::uint16_t width,
                                     std::uint16_t height, std::uint32_t colour) {
  targets_test::WindowSpec spec;
  spec.title = title;
  spec.x = x, spec.y = y, spec.width = width, spec.height = height;
  spec.colour = colour;
  return spec;
}

// A started stream over a window's rectangle.
std::unique_ptr<p::CaptureStream> started_over(const targets_test::TestWindow& window, bool cursor) {
  const auto r = window.rect();
  auto stream = build(p::CaptureArea{double(r.x), double(r.y), double(r.width), double(r.height)}, cursor);
  if (stream) stream->start();
  return stream;
}

class X11CaptureStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer well away from the windows under test.
    x_.move({1900, 1070});
  }
  test_x::Client x_;
  const std::unique_ptr<zembro_lib::platform::x11::Connection> own_c_ = test_support::open_x_connection();
  zembro_lib::platform::x11::Connection& c_ = *own_c_;
};

TEST_F(X11CaptureStream, FramesHoldTheCropRectangleInBgraAtEvenSizes) {
  targets_test::TestWindow window(c_, window_spec("capture red", 200, 150, 401, 301, 0xd02010));
  ASSERT_TRUE(window.managed());
  const auto r = window.rect();

  // Odd sides grow by one (reaching a pixel past the window).
  auto stream = started_over(window, false);
  ASSERT_TRUE(stream);
  const p::SampleBuffer f = fresh(*stream);
  EXPECT_EQ(f.width, r.width + (r.width & 1));
  EXPECT_EQ(f.height, r.height + (r.height & 1));
  EXPECT_EQ(f.stride, std::size_t(f.width) * 4);
  for (auto [x, y] : {std::pair{0u, 0u}, {f.width / 2, f.height / 2}, {r.width - 1, r.height - 1}})
    EXPECT_EQ(bgr(f, x, y), (std::array<int, 3>{0x10, 0x20, 0xd0})) << x << "," << y;

  // Presentation times on the steady clock, increasing, at most 60 a
  // second: each frame has its own slot 1/60 s after the one before and is
  // taken no earlier than its slot, and a frame taken late is followed by the
  // next slot still ahead, never by a burst. One gap alone may be short when
  // its first frame woke late, but the frame after any frame has its slot
  // later than it, so twelve frames after it span more than eleven slots,
  // whatever the load (at twice the rate they would span about six).
  const auto now = steady_ns();
  EXPECT_LE(f.display_time, now);
  EXPECT_GT(f.display_time, now - 2'000'000'000ull);
  std::uint64_t last = f.display_time;
  for (int i = 0; i < 12; ++i) {
    const p::SampleBuffer g = next(*stream);
    EXPECT_GT(g.display_time, last);
    last = g.display_time;
  }
  EXPECT_GT(last - f.display_time, 11 * 16'666'666ull);

  stream->stop();
  EXPECT_FALSE(stream->next_frame());
  // A frame taken before the stop stays readable: it owns its pixels.
  EXPECT_EQ(bgr(f, 1, 1), (std::array<int, 3>{0x10, 0x20, 0xd0}));
}

TEST_F(X11CaptureStream, PointerAndAPressRingAreDrawnIn) {
  targets_test::TestWindow window(c_, window_spec("capture white", 300, 200, 400, 300, 0xffffff));
  ASSERT_TRUE(window.managed());
  const auto r = window.rect();
  auto stream = started_over(window, true);
  ASSERT_TRUE(stream);

  const int px = 200, py = 150;  // inside the frame
  x_.move({r.x + px, r.y + py});
  p::SampleBuffer f = fresh(*stream);
  int changed = 0;
  for (int dy = 0; dy < 16; ++dy)
    for (int dx = 0; dx < 16; ++dx) changed += bgr(f, px + dx, py + dy) != std::array<int, 3>{255, 255, 255};
  EXPECT_GT(changed, 10) << "no pointer drawn at the pointer's position";

  // A press: a ring about 16 pixels around the pointer, for a short while.
  x_.click(1);
  f = fresh(*stream);
  const auto ring = bgr(f, px + 16, py);
  EXPECT_LT(ring[0], 200);  // blue falls: yellow on white
  EXPECT_GT(ring[2], 200);
  EXPECT_TRUE(test_support::wait_until(
      [&] { return bgr(fresh(*stream), px + 16, py) == std::array<int, 3>{255, 255, 255}; }, 3s))
      << "the ring stays";
}

TEST_F(X11CaptureStream, PausedStreamReadsNothingAndTheFirstFrameAfterResumeIsNew) {
  targets_test::TestWindow window(c_, window_spec("capture paused", 250, 150, 320, 240, 0x2040d0));
  ASSERT_TRUE(window.managed());
  auto stream = started_over(window, false);
  ASSERT_TRUE(stream);
  EXPECT_EQ(bgr(fresh(*stream), 10, 10), (std::array<int, 3>{0xd0, 0x40, 0x20}));

  stream->set_paused(true);
  const auto paused_at = stream->stats();
  window.add_patch(0, 0, 64, 64, 0x10e010);  // changed while paused
  // A quarter second at 60 frames/s would be 15 frames; the one being read
  // at the switch may still be counted.
  EXPECT_TRUE(test_support::nothing_for(250ms, [&] {
    const auto now = stream->stats();
    return now.delivered - paused_at.delivered > 1 || now.dropped - paused_at.dropped > 1;
  }));
  const auto later = stream->stats();
  EXPECT_LE(later.delivered - paused_at.delivered, 1u);
  EXPECT_LE(later.dropped - paused_at.dropped, 1u) << "frame times missed while paused were counted";

  const std::uint64_t resumed = steady_ns();
  stream->set_paused(false);
  const p::SampleBuffer f = next(*stream);
  EXPECT_GE(f.display_time, resumed);
  EXPECT_EQ(bgr(f, 10, 10), (std::array<int, 3>{0x10, 0xe0, 0x10}));

  // Stopping a paused stream ends it at once.
  stream->set_paused(true);
  stream->stop();
  EXPECT_FALSE(stream->next_frame());
}

// The program's content-protected windows (the recording panel) are left out
// of the frames, wherever they move; any other window in their place shows.
class X11CaptureStreamOverlap : public X11CaptureStream, public ::testing::WithParamInterface<bool> {};

// Pixels whose colour differs between two frames of one size.
std::size_t differing(const p::SampleBuffer& a, const p::SampleBuffer& b) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) n += bgr(a, x, y) != bgr(b, x, y);
  return n;
}

TEST_P(X11CaptureStreamOverlap, AWindowOverTheCropShowsUnlessProtected) {
  const bool is_protected = GetParam();
  targets_test::TestWindow below(
      c_, {.title = "capture below", .x = 200, .y = 150, .width = 800, .height = 500, .colour = 0xd02010});
  ASSERT_TRUE(below.managed());
  const auto r = below.rect();
  auto stream = build(p::CaptureArea{double(r.x), double(r.y), double(r.width), double(r.height)});
  ASSERT_TRUE(stream);
  stream->start();
  const p::SampleBuffer before = fresh(*stream);
  ASSERT_EQ(bgr(before, 400, 250), (std::array<int, 3>{0x10, 0x20, 0xd0}));

  targets_test::TestWindow panel(c_, {.title = "capture panel", .x = std::int16_t(r.x + 100),
                                      .y = std::int16_t(r.y + 120), .width = 300, .height = 52,
                                      .colour = 0x20c040, .content_protected = is_protected});
  ASSERT_TRUE(panel.managed());
  panel.activate();
  ASSERT_TRUE(targets_test::wait_until([&] { return panel.is_active(); }));

  const test_x::Point places[] = {{r.x + 100, r.y + 120}, {r.x + 420, r.y + 300}};
  const auto first = panel.rect();
  p::SampleBuffer last;
  for (const test_x::Point to : places) {
    SCOPED_TRACE(to.x);
    if (to.x != places[0].x) {
      const std::uint32_t position[] = {std::uint32_t(to.x), std::uint32_t(to.y)};
      xcb_configure_window(c_.get(), panel.id(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
      xcb_flush(c_.get());
      ASSERT_TRUE(targets_test::wait_until([&] { return panel.rect().x != first.x; }));
    }
    const auto at = panel.rect();
    ASSERT_GT(at.x, r.x);
    const std::uint32_t cx = std::uint32_t(at.x - r.x) + 150, cy = std::uint32_t(at.y - r.y) + 26;
    const p::SampleBuffer f = fresh(*stream);
    ASSERT_EQ(f.width, before.width);
    if (is_protected) {
      // Every pixel as without the panel: its frame and decorations are gone too.
      EXPECT_EQ(differing(f, before), 0u);
    } else {
      EXPECT_EQ(bgr(f, cx, cy), (std::array<int, 3>{0x40, 0xc0, 0x20}));
      EXPECT_EQ(bgr(f, 20, 20), bgr(before, 20, 20));
      EXPECT_GE(differing(f, before), 300u * 52u);
    }
    last = f;
  }

  // The pointer is still drawn on top, over the panel or what replaced it.
  const auto at = panel.rect();
  x_.move({at.x + 150, at.y + 26});
  const p::SampleBuffer f = fresh(*stream);
  int changed = 0;
  const std::uint32_t cx = std::uint32_t(at.x - r.x) + 150, cy = std::uint32_t(at.y - r.y) + 26;
  for (std::uint32_t dy = 0; dy < 16; ++dy)
    for (std::uint32_t dx = 0; dx < 16; ++dx) changed += bgr(f, cx + dx, cy + dy) != bgr(last, cx + dx, cy + dy);
  EXPECT_GT(changed, 10) << "no pointer drawn at the panel's place";
}

INSTANTIATE_TEST_SUITE_P(, X11CaptureStreamOverlap, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Protected" : "Unprotected";
                         });

TEST_F(X11CaptureStream, CropOutsideTheScreenIsCutToTheScreen) {
  auto stream = build(p::CaptureArea{1800.0, 1000.0, 400.0, 300.0}, false);
  ASSERT_TRUE(stream);
  stream->start();
  const p::SampleBuffer f = next(*stream);
  EXPECT_EQ(f.width, 120u);
  EXPECT_EQ(f.height, 80u);

  auto nowhere = build(p::CaptureArea{5000.0, 5000.0, 100.0, 100.0}, false);
  ASSERT_TRUE(nowhere);
  nowhere->start();
  const p::SampleBuffer empty = next(*nowhere);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 0u);
}

TEST_F(X11CaptureStream, FramesHeldByTheReaderAreDroppedNotPiledUp) {
  auto stream = build(std::nullopt, false);  // the whole screen
  ASSERT_TRUE(stream);
  stream->start();
  std::vector<p::SampleBuffer> held;
  for (std::size_t i = 0; i < p::capture_stream_pool_size(1920 * 1080 * 4); ++i) held.push_back(next(*stream));
  EXPECT_EQ(held[0].width, 1920u);
  // Every buffer is held: the stream drops frames instead of growing.
  EXPECT_TRUE(test_support::wait_until([&] { return stream->stats().dropped > 10u; }));
  const auto delivered = stream->stats().delivered;
  EXPECT_TRUE(test_support::nothing_for(100ms, [&] { return stream->stats().delivered != delivered; }));
  EXPECT_EQ(stream->stats().delivered, delivered);
  held.clear();  // given back: frames flow again
  ASSERT_TRUE(next(*stream).pixels);
  EXPECT_TRUE(test_support::wait_until([&] { return stream->stats().delivered > delivered + 3; }));
}

TEST(X11CaptureStreamBuild, MissingScreenPermissionIsRefused) {
  zembro_lib::platform::fake::FakePermissions denied;
  denied.screen_capture = false;
  auto stream = [&] {
    const zembro_lib::platform::fake::FakeGuard<p::Permissions> guard(denied);
    return p::capture_stream_factory().build({});
  }();
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "Permission to capture the screen is not granted");
}

}  // namespace
