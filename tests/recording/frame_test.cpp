// The recording frame: its layout as a pure function, its commands over the fake window
// service and display, and the watchdog and window tracker in fake time.
#include <gtest/gtest.h>
#include "support/wait.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "core/state_registry.h"
#include "platform/fake/fake_snapshot.h"
#include "platform/fake/fake_windows.h"
#include "platform/snapshot_services.h"
#include "recording/frame/frame.h"
#include "recording/frame/layout.h"
#include "snapshot/desktop.h"
#include "snapshot/timing.h"
#include "support/test_context.h"
#include "support/monitors.h"

namespace lv::recording {
namespace {

using platform::Rect;
using test::monitor;

// One primary monitor at the desktop's origin, with the window covering it exactly. At scale 1
// window and desktop coordinates then coincide, so the expected numbers follow straight from the
// rectangle. The adjustable, recording and window_mode flags keep their defaults until a test sets
// them.
LayoutInput one_monitor(VideoRect r, double scale = 1.0) {
  LayoutInput in;
  in.rect = r;
  in.monitors = {monitor(0, 0, 1920, 1080, scale)};
  in.primary = 0;
  in.vw = 1920;
  in.vh = 1080;
  return in;
}

// A gtest ASSERT cannot be used in a function that returns a value, so a refused layout is
// recorded as a failure and an empty one is handed back. Loops over its region then check nothing,
// but the test has already failed.
FrameLayout lay(const LayoutInput& in) {
  auto r = lay_out_frame(in);
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return *r;
}

// The rectangles are half-open, so ones that merely touch do not intersect: a band at x 90 with
// width 10 ends at 100 and leaves a rectangle starting at 100 free.
bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The panel takes 258 x 222 pixels and keeps 8 from the rectangle. On the right that is 100 + 640
// + 8 = 748, with y 220 above the rectangle's bottom: 460 - 220 = 240. At x 1500 the right side
// would end at 2066, past 1920, so the panel goes left to 1500 - 8 - 258 = 1234. When nothing
// outside fits, it is centred at (1920 - 258) / 2 = 831.
TEST(FrameLayout, PanelPlacement) {
  struct Case {
    const char* what;
    VideoRect rect;
    double panel_x, panel_y;
  } cases[] = {
      {"right of the rectangle", {100, 100, 640, 360}, 748, 240},
      {"left near the right edge", {1500, 100, 300, 200}, 1234, 80},
      {"below, left-aligned, when neither side has room", {100, 100, 1700, 300}, 100, 408},
      {"centred near the bottom of a filled monitor", {0, 0, 1920, 1080}, 831, 850},
      {"raised to the monitor's top", {100, 10, 300, 100}, 408, 0},
  };
  for (const auto& c : cases) {
    auto l = lay(one_monitor(c.rect)).layout;
    EXPECT_DOUBLE_EQ(l.panel_x, c.panel_x) << c.what;
    EXPECT_DOUBLE_EQ(l.panel_y, c.panel_y) << c.what;
    // The placement moves only the panel; the rectangle comes back as it was given.
    EXPECT_EQ(l.rect, c.rect) << c.what;
  }
}

TEST(FrameLayout, RingOutsideThePanelAndRatioBarWithHandles) {
  auto in = one_monitor({100, 100, 640, 360});
  in.adjustable = true;
  auto out = lay(in);
  ASSERT_TRUE(out.layout.ratiobar_x && out.layout.ratiobar_y);
  // The bar is 303 wide and centred on the monitor, (1920 - 303) / 2 = 808.5. The layout keeps the
  // half pixel, while the region below needs whole pixels and has 809.
  EXPECT_DOUBLE_EQ(*out.layout.ratiobar_x, 808.5);
  EXPECT_DOUBLE_EQ(*out.layout.ratiobar_y, 1012);
  // clang-format off
  std::vector<Rect> want = {{90, 90, 660, 10},  {90, 460, 660, 10}, {90, 100, 10, 360},
                            {740, 100, 10, 360}, {748, 240, 258, 222}, {809, 1012, 303, 40}};
  // clang-format on
  EXPECT_EQ(out.region, want);
  // No pixel of the frame lies inside the rectangle.
  for (const auto& r : out.region) EXPECT_FALSE(intersects(r, {100, 100, 640, 360}));
  // Without handles the region holds the four bands of the ring and the panel, five pieces; the
  // ratio bar was the sixth.
  in.adjustable = false;
  out = lay(in);
  EXPECT_FALSE(out.layout.ratiobar_x);
  EXPECT_EQ(out.region.size(), 5u);
  in.adjustable = true;
  in.recording = true;  // no handles while recording
  EXPECT_FALSE(lay(in).layout.ratiobar_y);
}

// The bar's top is at 1012, so a panel that would meet it is lifted to 1012 - 8 - 222 = 782. In
// the second case the usual place would be y 1070 - 220 = 850, ending at 1072 and sharing the
// columns from 1008 to 1112 with the bar. The third panel ends at 462 and is left alone.
TEST(FrameLayout, APanelLowOnItsMonitorStandsAboveTheRatioBar) {
  struct Case {
    const char* what;
    VideoRect rect;
    double panel_x, panel_y;
  } cases[] = {
      {"a filled monitor", {0, 0, 1920, 1080}, 831, 782},
      {"right of a rectangle at the bottom", {700, 700, 300, 370}, 1008, 782},
      {"clear of the bar: as placed", {100, 100, 640, 360}, 748, 240},
  };
  for (const auto& c : cases) {
    auto in = one_monitor(c.rect);
    in.adjustable = true;
    auto l = lay(in).layout;
    EXPECT_DOUBLE_EQ(l.panel_x, c.panel_x) << c.what;
    EXPECT_DOUBLE_EQ(l.panel_y, c.panel_y) << c.what;
    ASSERT_TRUE(l.ratiobar_x && l.ratiobar_y) << c.what;
    // The casts drop the bar's half pixel, 808.5 becoming 808. The result does not depend on it,
    // because in these cases the panel ends above the bar: 782 + 222 = 1004, which is less than
    // 1012.
    EXPECT_FALSE(intersects({std::int32_t(l.panel_x), std::int32_t(l.panel_y), 258, 222},
                            {std::int32_t(*l.ratiobar_x), std::int32_t(*l.ratiobar_y), 303, 40}))
        << c.what;
  }
}

TEST(FrameLayout, HalfPixelsRoundOutwardAtScaleOnePointFive) {
  auto in = one_monitor({100, 100, 200, 100}, 1.5);
  auto out = lay(in);
  // Recorded: (150, 150, 300, 150); the ring's top band is 15 pixels above it.
  EXPECT_EQ(out.region[0], (Rect{135, 135, 330, 15}));
  // The bottom band starts where the scaled rectangle ends, 150 + 150 = 300, and like the top one
  // spans both corners: 300 + 2 x 15 = 330. The side bands fill only the height between them, so
  // no two bands overlap.
  EXPECT_EQ(out.region[1], (Rect{135, 300, 330, 15}));
  EXPECT_EQ(out.region[2], (Rect{135, 150, 15, 150}));
  EXPECT_EQ(out.region[3], (Rect{450, 150, 15, 150}));
}

// The region is relative to the window, whose left edge is the desktop's at -1920, while the
// panel's position stays in desktop coordinates. A centre of exactly 1920 belongs to the monitor
// that starts there, which leaves room for the panel at 1820 + 200 + 8 = 2028.
TEST(FrameLayout, OriginAndTheBorderBetweenMonitors) {
  LayoutInput in;
  in.monitors = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080), monitor(-1920, 0, 1920, 1080)};
  in.primary = 0;
  in.vx = -1920;
  in.vw = 5760;
  in.vh = 1080;
  in.rect = {1820, 100, 200, 100};  // centre x 1920: the right-hand monitor
  auto out = lay(in);
  EXPECT_DOUBLE_EQ(out.layout.origin_x, -1920);
  EXPECT_DOUBLE_EQ(out.layout.panel_x, 2028);
  EXPECT_EQ(out.region[0], (Rect{1820 - 10 + 1920, 90, 220, 10}));
}

// Having monitors is not enough: when the rectangle lies on none of them, the layout falls back on
// the primary index and fails if that is unset.
TEST(FrameLayout, WithoutAPrimaryMonitor) {
  LayoutInput in;
  in.rect = {0, 0, 100, 100};
  EXPECT_EQ(lay_out_frame(in).error(), "no primary monitor");
  in.monitors = {monitor(0, 0, 1920, 1080)};
  in.vw = 1920;
  in.vh = 1080;
  in.rect = {5000, 5000, 100, 100};  // off every monitor: the first stands in only as primary
  EXPECT_EQ(lay_out_frame(in).error(), "no primary monitor");
  in.primary = 0;
  EXPECT_TRUE(lay_out_frame(in).ok());
}

// Sums such as INT32_MAX + INT32_MAX and negative widths must neither overflow nor leak into the
// region. The rectangle itself is returned unchanged, and only the pieces to be drawn are cut to
// the window.
TEST(FrameLayout, ExtremeRectanglesStayInsideTheWindow) {
  const VideoRect cases[] = {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                             {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                             {INT32_MAX - 5, INT32_MIN, INT32_MIN, INT32_MAX},
                             {-5, -5, 0, 0}};
  for (const auto& c : cases)
    for (double s : {1.0, 1.5, 2.0}) {
      auto in = one_monitor(c, s);
      in.adjustable = true;
      auto out = lay(in);
      EXPECT_EQ(out.layout.rect, c);
      for (const auto& r : out.region) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        // A piece that is cut away completely must be left out, not kept with a width or height of
        // zero.
        EXPECT_GT(r.w, 0);
        EXPECT_GT(r.h, 0);
        // The sum is made in 64 bits, since a bad piece near INT32_MAX could overflow 32 bits and
        // slip past the check.
        EXPECT_LE(std::int64_t(r.x) + r.w, 1920);
        EXPECT_LE(std::int64_t(r.y) + r.h, 1080);
      }
    }
}

TEST(FrameLayout, ARecordingKeepsTheFrameOutOfTheRecordedPixels) {
  const Rect whole{0, 0, 1920, 1080};
  auto in = one_monitor({0, 0, 1920, 1080});
  in.recording = true;
  // One monitor filled: the ring lies off the window and the panel inside is left out, so
  // the page draws none (nothing of it runs while it cannot be seen).
  for (const auto& r : lay(in).region) EXPECT_FALSE(intersects(r, whole)) << r.x << "," << r.y;
  EXPECT_FALSE(lay(in).layout.panel_shown);
  // A panel partly over the recorded pixels is not shown at all, not cut to a sliver.
  in.rect = {0, 0, 1800, 1080};
  EXPECT_FALSE(lay(in).layout.panel_shown);
  for (const auto& r : lay(in).region) {
    EXPECT_FALSE(intersects(r, Rect{0, 0, 1800, 1080})) << r.x << "," << r.y << "," << r.w;
    // To the right of x 1800 only the ring's thin lines may remain. The panel would need 1808 +
    // 258 = 2066 pixels of width and finds no place outside the recording.
    EXPECT_TRUE(r.w <= 2 || r.h <= 2) << "more than the frame's lines: " << r.x << "," << r.y << "," << r.w << "x" << r.h;
  }
  in.rect = {0, 0, 1920, 1080};
  // A second monitor takes the panel whole.
  in.monitors.push_back(monitor(1920, 0, 1280, 1024));
  // The window has to cover both monitors, 1920 + 1280 = 3200 wide, or the panel on the second one
  // would be cut off.
  in.vw = 3200;
  auto out = lay(in);
  EXPECT_DOUBLE_EQ(out.layout.panel_x, 1920 + (1280 - 258) / 2.0);
  EXPECT_DOUBLE_EQ(out.layout.panel_y, 1024 - 230);
  EXPECT_TRUE(out.layout.panel_shown);
  ASSERT_FALSE(out.region.empty());
  // The panel is the last piece because there is no ratio bar during a recording. Its x is 1920 +
  // (1280 - 258) / 2 = 2431.
  EXPECT_EQ(out.region.back(), (Rect{2431, 794, 258, 222}));
  // A panel beside the rectangle stays where it was; of the band only the lines show.
  in.rect = {100, 100, 640, 360};
  out = lay(in);
  EXPECT_DOUBLE_EQ(out.layout.panel_x, 748);
  // While recording, the 10 pixel band shrinks to the 2 pixels next to the rectangle: it starts at
  // 100 - 2 = 98 and is 640 + 4 = 644 wide.
  EXPECT_EQ(out.region[0], (Rect{98, 98, 644, 2}));
  // A recorded window is read from its own pixels: its panel stays whole.
  in = one_monitor({0, 0, 1920, 1080});
  in.recording = true;
  in.window_mode = true;
  EXPECT_EQ(lay(in).region.back(), (Rect{831, 850, 258, 222}));
}

// ---- commands, watchdog and tracker over fakes -------------------------------------------

class FrameTest : public ::testing::Test {
 protected:
  // The registry is emptied first so that no state of an earlier test is found, and the frame
  // state is registered only once the display, the window service and the callbacks it works with
  // are ready.
  void SetUp() override {
    lv::states().clear();
    snapshot::give_snapshot_context(t.ctx, {});
    display = t.fakes.display;
    display->set({monitor(0, 0, 1920, 1080)}, {0, 0, 1920, 1080});
    service = t.fakes.windows;
    FrameCore c;
    // The watchdog can run on a thread of its own, so the callback takes the lock before it
    // appends.
    c.trace = [this](const std::string& s) {
      std::lock_guard<std::mutex> l(m);
      traces.push_back(s);
    };
    c.recording_running = [this] { return running.load(); };
    // This only counts the calls and leaves running as it is; a test that wants the recording to
    // be over has to clear running itself.
    c.stop_inner = [this] { ++stops; };
    c.window_capture_rect = [this](std::int64_t) -> Result<Rect> {
      std::lock_guard<std::mutex> l(m);
      if (window_gone) return err("E_RECORD_WINDOW_ZERO");
      return window_rect;
    };
    c.exclude_from_capture = [](const std::string&) -> Status { return err("exclude_from_capture: unsupported on X11"); };
    register_frame_state(std::move(c));
    // Sleeping costs no real time: the clock jumps ahead by the requested amount, and then
    // on_sleep lets the test act between two polls, on the thread that was sleeping.
    snapshot::set_sleeper([this](std::chrono::milliseconds d) {
      now_ms += d.count();
      if (on_sleep) on_sleep();
    });
  }
  // The sleeper and the callbacks hold a pointer to this fixture, so they are taken out before it
  // is destroyed.
  void TearDown() override {
    snapshot::set_sleeper(nullptr);
    lv::states().clear();
  }
  std::size_t events(const std::string& name) {
    std::size_t n = 0;
    for (auto& e : service->events_sent()) n += e.event == name;
    return n;
  }
  // Counts the pings sent to the window that now bears the label. After a rebuild that is the new
  // window, so the pings of the destroyed one are not included; with no window the count is zero.
  std::size_t pings(const std::string& label = kFrameLabel) {
    auto w = service->window(label);
    std::size_t n = 0;
    if (w)
      for (auto& s : w->scripts) n += s == kPingScript;
    return n;
  }

  lv::test::TestContext t;
  std::shared_ptr<platform::fake::FakeDisplay> display;
  std::shared_ptr<platform::fake::FakeWindows> service;
  // Guards traces, window_rect and window_gone. The callbacks take it too, so a test must not hold
  // it while calling into the frame.
  std::mutex m;
  std::vector<std::string> traces;
  std::atomic<bool> running{false};
  std::atomic<int> stops{0};
  Rect window_rect{100, 100, 800, 600};
  bool window_gone = false;
  // Fake milliseconds, moved on only by the sleeper, so differences between two readings are
  // exact.
  std::atomic<long long> now_ms{0};
  std::function<void()> on_sleep;
};

TEST_F(FrameTest, BuiltCloakedClickThroughAndWithoutRegion) {
  build_video_overlay_window();
  auto w = service->window(kFrameLabel);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/?mode=video_overlay");
  EXPECT_TRUE(w->options.popup);
  EXPECT_TRUE(w->options.transparent);
  EXPECT_EQ(w->bounds, (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->cloaked);
  EXPECT_TRUE(w->click_through);
  // The region has to be set and empty, which is not the same as having none: an unset region
  // would fail here.
  ASSERT_TRUE(w->region);
  EXPECT_TRUE(w->region->empty());
}

TEST_F(FrameTest, StartAddsTheOriginAndTheWatchdogBringsTheFrameUp) {
  // A monitor to the left puts the desktop's origin at -1920. The rectangle passed to the start is
  // relative to the window, so its x of 100 becomes 100 - 1920 = -1820.
  display->set({monitor(-1920, 0, 1920, 1080), monitor(0, 0, 1920, 1080)}, {-1920, 0, 3840, 1080});
  build_video_overlay_window();
  for (const char* label : {"main", "preview_window"}) {
    platform::WindowOptions o;
    o.label = label;
    service->create(o);
  }
  on_sleep = [] { vrov_alive(); };  // the page answers at once
  start_video_overlay({100, 50, 640, 360}, VideoRatio{16, 9});
  EXPECT_EQ(get_video_overlay_rect(), (VideoRect{-1820, 50, 640, 360}));
  EXPECT_FALSE(service->window("main")->visible);
  EXPECT_FALSE(service->window("preview_window")->visible);
  EXPECT_TRUE(video_overlay_adjustable());
  // The start returns before the watchdog has finished, so the test waits for the first layout and
  // only then checks that there was exactly one.
  lv::test::eventually([&] { return events("video-layout") > 0; });
  ASSERT_EQ(events("video-layout"), 1u);
  auto w = service->window(kFrameLabel);
  EXPECT_FALSE(w->cloaked);
  EXPECT_FALSE(w->click_through);
  EXPECT_FALSE(w->focused);  // what the user types goes on to the program they type into
  EXPECT_EQ(w->scripts.back(), kWakeScript);
  ASSERT_TRUE(w->region && !w->region->empty());
  EXPECT_EQ(w->region->front(), (Rect{-1820 - 10 + 1920, 40, 660, 10}));
  EXPECT_NE(service->events.back().payload.find(R"("rect":{"x":-1820,"y":50,"w":640,"h":360})"), std::string::npos)
      << service->events.back().payload;
  std::lock_guard<std::mutex> l(m);
  // The trace shows the rectangle as the caller passed it, before the origin is added.
  EXPECT_EQ(traces.front(), "start_video_overlay rect=(100,50,640,360)");
}

// Each stop moves the epoch, even one that finds nothing active, which tells a running tracker
// that its turn is over. The recording's own stop is called only while one is running, so the
// count stays at 1 after the second call.
TEST_F(FrameTest, StopClearsTheFrameEndsARecordingAndMovesTheEpoch) {
  build_video_overlay_window();
  auto& st = frame_state();
  st.rect.set(VideoRect{1, 2, 300, 300});
  st.active.set(true);
  st.capture_hwnd.set(7);
  running = true;
  stop_video_overlay();
  EXPECT_EQ(stops.load(), 1);
  EXPECT_FALSE(get_video_overlay_rect());
  EXPECT_FALSE(st.capture_hwnd.get());
  EXPECT_EQ(st.tracker_epoch.load(), 1u);
  auto w = service->window(kFrameLabel);
  EXPECT_TRUE(w->visible);  // still mapped, but cloaked and taking nothing
  EXPECT_TRUE(w->cloaked);
  EXPECT_TRUE(w->click_through);
  EXPECT_TRUE(w->region->empty());
  running = false;
  stop_video_overlay();
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(st.tracker_epoch.load(), 2u);
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(traces, (std::vector<std::string>{"stop_video_overlay", "stop_video_overlay: status==Recording → auto stop",
                                              "stop_video_overlay"}));
}

// The three low bits run through all eight combinations; only bits == 3, active and adjustable
// without recording, may answer true.
TEST_F(FrameTest, AdjustableOnlyForAnActiveRegionFrameNotRecording) {
  auto& st = frame_state();
  for (int bits = 0; bits < 8; ++bits) {
    bool active = bits & 1, adjustable = bits & 2, recording = bits & 4;
    st.active.set(active);
    st.adjustable.set(adjustable);
    st.recording.set(recording);
    EXPECT_EQ(video_overlay_adjustable(), active && adjustable && !recording) << bits;
  }
}

TEST_F(FrameTest, ARecordingsStartGivesTheKeyboardBackThatAPressOnThePanelTook) {
  build_video_overlay_window();
  auto& st = frame_state();
  st.active.set(true);
  st.rect.set(VideoRect{100, 100, 400, 300});
  // Without this focus the check after the start would hold even if nothing gave the keyboard
  // back.
  service->focus(kFrameLabel);  // the press on Start
  ASSERT_TRUE(video_overlay_set_recording(true));
  EXPECT_FALSE(service->window(kFrameLabel)->focused);
  // Its end takes nothing back: the keyboard stays where the user has it.
  ASSERT_TRUE(video_overlay_set_recording(false));
  EXPECT_FALSE(service->window(kFrameLabel)->focused);
}

TEST_F(FrameTest, LayoutErrorsAreAnsweredAndTheRectangleStaysStored) {
  EXPECT_EQ(video_overlay_update_rect({5, 6, 200, 100}).error(), "vrov_overlay not found");
  EXPECT_EQ(get_video_overlay_rect(), (VideoRect{5, 6, 200, 100}));
  build_video_overlay_window();
  display->error = "no randr";
  EXPECT_EQ(video_overlay_set_recording(true).error(), "available_monitors: no randr");
  // The flag is stored before the layout is tried, so it stays set although the call failed. The
  // event is sent only after a successful layout, hence none yet.
  EXPECT_TRUE(frame_state().recording.get());
  EXPECT_EQ(events("video-recording-state"), 0u);
  display->error.clear();
  EXPECT_TRUE(video_overlay_set_recording(false).ok());
  EXPECT_EQ(events("video-recording-state"), 1u);
  EXPECT_EQ(service->events.back().payload, "false");
  // No rectangle: the ratio is stored and nothing is laid out.
  frame_state().rect.set(std::nullopt);
  EXPECT_TRUE(video_overlay_set_ratio(VideoRatio{1, 1}).ok());
  // The single layout is that of the successful call above; neither the two failed calls nor the
  // ratio without a rectangle adds another.
  EXPECT_EQ(events("video-layout"), 1u);
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(traces.back(), "video_overlay_set_ratio ratio=Some(VideoRatio { rw: 1, rh: 1 })");
}

// The page answers 200 ms after the first ping is seen, well inside the 600 ms that an existing
// page is given, so the window is kept and is not pinged again.
TEST_F(FrameTest, WatchdogKeepsAPageThatAnswersAt200ms) {
  build_video_overlay_window();
  frame_state().active.set(true);
  long long asked = -1;
  on_sleep = [&] {
    if (asked < 0 && pings() > 0) asked = now_ms;
    if (asked >= 0 && now_ms - asked >= 200) vrov_alive();
  };
  watch_video_overlay({10, 10, 300, 200});
  EXPECT_EQ(service->created.size(), 1u);
  EXPECT_EQ(pings(), 1u);
  EXPECT_EQ(service->window(kFrameLabel)->scripts.back(), kWakeScript);
  EXPECT_EQ(events("video-layout"), 1u);
}

// Nothing answers here. The old page gets 600 ms and the rebuilt one 4000 ms, which at one poll
// per 50 ms makes 80 pings after the first. The layout is sent even though the new page stayed
// silent.
TEST_F(FrameTest, WatchdogRebuildsAFrozenPageAndWaitsPatiently) {
  build_video_overlay_window();
  frame_state().active.set(true);
  const long long t0 = now_ms;
  watch_video_overlay({10, 10, 300, 200});
  EXPECT_EQ(service->created.size(), 2u);  // destroyed and built again
  EXPECT_EQ(now_ms - t0, 600 + 4000);
  EXPECT_EQ(pings(), 81u);  // the first ping, then one every 50 ms
  EXPECT_EQ(service->window(kFrameLabel)->scripts.back(), kWakeScript);
  EXPECT_EQ(events("video-layout"), 1u);
}

TEST_F(FrameTest, WatchdogRebuildsAPageWhoseWebProcessEndedAtOnce) {
  build_video_overlay_window();
  frame_state().active.set(true);
  // A window reported as unresponsive is rebuilt at the next poll, without using up the 600 ms.
  service->set_responsive(kFrameLabel, false);
  on_sleep = [this] {
    if (service->created.size() == 2) vrov_alive();  // the new page answers
  };
  const long long t0 = now_ms;
  watch_video_overlay({10, 10, 300, 200});
  EXPECT_EQ(service->created.size(), 2u);
  EXPECT_EQ(now_ms - t0, 50 + 50);  // one poll to notice, one for the new page's answer
  EXPECT_EQ(events("video-layout"), 1u);
}

TEST_F(FrameTest, WatchdogBuildsAVanishedWindow) {
  frame_state().active.set(true);
  on_sleep = [] { vrov_alive(); };
  watch_video_overlay({10, 10, 300, 200});
  EXPECT_EQ(service->created.size(), 1u);
  EXPECT_EQ(events("video-layout"), 1u);
  // The second run finds no window and cannot create one, so the layout count must stay at the 1
  // left by the first run.
  service->fail_create = "no display";
  service->close(kFrameLabel);
  watch_video_overlay({10, 10, 300, 200});  // cannot build: ends without a layout
  EXPECT_EQ(events("video-layout"), 1u);
}

// While a frozen page is rebuilt, the user starts the recording or ends the frame: the
// watchdog's own layout at the end must not undo either.
TEST_F(FrameTest, WhatHappensWhileTheWatchdogRebuildsHolds) {
  const VideoRect whole{0, 0, 1920, 1080};  // fills its monitor: the panel is cut while recording
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped meanwhile" : "recording began meanwhile");
    build_video_overlay_window();
    auto& st = frame_state();
    st.active.set(true);
    st.rect.set(whole);
    st.recording.set(false);
    // The window built for this pass is already counted, so built + 1 is reached only when the
    // watchdog has replaced it.
    const std::size_t built = service->created.size();
    bool done = false;
    on_sleep = [&] {
      if (done || service->created.size() != built + 1) return;  // only once the new page is coming
      // Set before acting, so that later sleeps do not stop or start a second time.
      done = true;
      if (stop) {
        stop_video_overlay();
      } else {
        ASSERT_TRUE(video_overlay_set_recording(true));
      }
      vrov_alive();
    };
    // The events of the previous pass are dropped, or they would count towards this one.
    service->events.clear();
    watch_video_overlay(whole);
    ASSERT_TRUE(done);
    auto w = service->window(kFrameLabel);
    if (stop) {
      EXPECT_TRUE(w->cloaked);
      EXPECT_TRUE(w->click_through);
      EXPECT_FALSE(w->focused);
      EXPECT_EQ(events("video-layout"), 0u);
    } else {
      EXPECT_TRUE(st.panel_cut.load());
      ASSERT_FALSE(service->events.empty());
      // The page must hear of the recording last: a layout sent after it would leave another event
      // at the end and fail here.
      EXPECT_EQ(service->events.back().event, "video-recording-state");
      EXPECT_EQ(service->events.back().payload, "true");
    }
    // The callback refers to variables of this pass, so it is removed before they go out of scope.
    on_sleep = nullptr;
    service->close(kFrameLabel);
  }
}

TEST_F(FrameTest, TrackerFollowsMovesHoldsTheSizeWhileRecordingAndStops) {
  build_video_overlay_window();
  auto& st = frame_state();
  st.active.set(true);
  st.capture_hwnd.set(42);
  // The tracker runs only as long as the shared epoch equals its own, so the test claims a new
  // number as a start would.
  const std::uint64_t epoch = st.tracker_epoch.fetch_add(1) + 1;
  int pass = 0;
  on_sleep = [&] {
    // The capture callback takes the same lock, which works because the tracker sleeps without
    // holding it.
    std::lock_guard<std::mutex> l(m);
    ++pass;
    if (pass == 3) window_rect.x += 1;                 // one pixel: one layout
    if (pass == 5) window_gone = true;                  // skipped passes
    if (pass == 6) window_gone = false;
    if (pass == 7) st.recording.set(true);              // the size is locked from here
    if (pass == 8) window_rect = {300, 300, 400, 300};  // moves and shrinks
    if (pass == 10) st.recording.set(false);            // the size follows again
    if (pass == 12) st.tracker_epoch.fetch_add(1);      // a newer tracker or a stop
  };
  // Runs on the test's own thread and returns once pass 12 has moved the epoch. The move at pass 8
  // is laid out as (300, 300, 800, 600) with the size held, and the end of the recording at pass
  // 10 brings 400 x 300.
  track_recorded_window(42, epoch);
  EXPECT_EQ(pass, 12);
  EXPECT_EQ(events("video-layout"), 4u);  // first, one pixel, moved with the locked size, size again
  EXPECT_EQ(st.rect.get(), (VideoRect{300, 300, 400, 300}));
}

TEST_F(FrameTest, TrackerNoticesAStopWithinOnePass) {
  build_video_overlay_window();
  auto& st = frame_state();
  st.active.set(true);
  st.capture_hwnd.set(9);
  int pass = 0;
  on_sleep = [&] {
    if (++pass == 4) stop_video_overlay();
  };
  track_recorded_window(9, st.tracker_epoch.load());
  // The stop comes during the fourth sleep, and the tracker must return without sleeping a fifth
  // time.
  EXPECT_EQ(pass, 4);
  EXPECT_EQ(events("video-layout"), 1u);
}

}  // namespace
}  // namespace lv::recording
