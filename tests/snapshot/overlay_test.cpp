// The overlay handshake, activation and recovery in fake time, with a model of the page.
#include "fixture.h"
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

#include "snapshot/log_targets.h"
#include "snapshot/overlay.h"
#include "snapshot/snapshot.h"

namespace lv::snapshot::test {
namespace {

// What the overlay page does, per window generation (1 = first window built, ...).
struct PageModel {
  platform::fake::FakeWindows* svc = nullptr;
  // Asked at every tick until it returns true, so a test can delay the mount by answering false
  // for a while.
  std::function<bool(std::size_t gen)> mounts = [](std::size_t) { return true; };
  std::function<bool(std::size_t gen)> answers_alive = [](std::size_t) { return true; };
  // Asked at each tick once the frame is due; false leaves the frame pending, to be asked about
  // again.
  std::function<bool(std::size_t gen)> answers_frame = [](std::size_t) { return true; };
  long long frame_delay_ms = 45;
  // Zero stands for no override, so the model cannot be made to acknowledge session 0.
  std::uint64_t frame_id_override = 0;  // acknowledge this id instead of the script's

  // The number of windows the service had created at the last tick, which is how a rebuild is
  // noticed.
  std::size_t gen = 0;
  bool mounted = false;
  std::size_t handled = 0;
  // The session whose frame is still to be acknowledged; empty when there is none.
  std::optional<std::uint64_t> pending;
  long long due = 0;
  // Kept across generations, so a test can compare the scripts sent before and after a rebuild.
  std::vector<std::string> scripts_seen;

  // One step of the page, run at each fake sleep. A rebuilt window is noticed first, then the page
  // mounts, reads its newest script and finally acknowledges the frame. Mounting and reading can
  // share a tick, but with a delay above zero the acknowledgement needs a later one.
  void tick(long long now) {
    // A new window means a new page: it has to mount again, its scripts are counted from zero, and
    // a frame owed by the old page is dropped.
    if (svc->created.size() != gen) {
      gen = svc->created.size();
      mounted = false;
      handled = 0;
      pending.reset();
    }
    auto w = svc->window(kOverlayLabel);
    if (!w) return;
    if (!mounted && mounts(gen)) {
      mounted = true;
      overlay_ready(kOverlayLabel);
    }
    // Scripts sent before the mount are not counted as handled, so the page picks up the newest of
    // them once it mounts.
    if (!mounted) return;
    if (w->scripts.size() > handled) {
      handled = w->scripts.size();
      const std::string& s = w->scripts.back();
      scripts_seen.push_back(s);
      if (answers_alive(gen)) overlay_alive();
      // (kind, undefined, session[, backdrop])
      const std::string before = "undefined, ";
      // Searching from the end skips an undefined kind and finds the second argument. For
      // "(undefined, undefined, 10, true)" the rest is "10, true)", and stoull reads 10 and stops
      // at the comma, so a backdrop argument does no harm.
      pending = std::stoull(s.substr(s.rfind(before) + before.size()));
      // With the default delay, a script seen at 15 ms is acknowledged at the first tick from 60
      // ms on.
      due = now + frame_delay_ms;
    }
    if (pending && now >= due && answers_frame(gen)) {
      overlay_frame_ready(kOverlayLabel, frame_id_override ? frame_id_override : *pending);
      pending.reset();
    }
  }
};

// Lets the PageModel live in fake time by ticking it at each sleep. A test changes the model's
// answers to play a slow, silent or dead page.
class SnapshotOverlay : public SnapshotFixture {
 protected:
  void SetUp() override {
    SnapshotFixture::SetUp();
    // A raw pointer, so a test that puts another fake in service has to set this again.
    page.svc = service.get();
    on_sleep = [this] { page.tick(now_ms); };
  }
  void build_overlay() {
    prewarm_overlay_window();
    // Ticked by hand, so that the page is ready without any fake time passing.
    page.tick(now_ms);  // the page mounts
  }
  PageModel page;
};

TEST_F(SnapshotOverlay, ScriptCarriesJsonEncodedKindAndSessionId) {
  // The leading test of window.__overlayActivate makes the script do nothing on a page that has
  // not defined the function yet.
  EXPECT_EQ(overlay_activation_script(std::nullopt, 7),
            "window.__overlayActivate && window.__overlayActivate(undefined, undefined, 7)");
  EXPECT_EQ(overlay_activation_script(std::string("video"), 8),
            "window.__overlayActivate && window.__overlayActivate(\"video\", undefined, 8)");
  // Quotes and script breakers stay inside the string literal.
  EXPECT_EQ(overlay_activation_script(std::string("a\"');</script>"), 9),
            "window.__overlayActivate && window.__overlayActivate(\"a\\\"');</script>\", undefined, 9)");
  EXPECT_EQ(overlay_activation_script(std::nullopt, 10, true),
            "window.__overlayActivate && window.__overlayActivate(undefined, undefined, 10, true)");
}

TEST_F(SnapshotOverlay, SessionIdsIncreaseAndAreNeverZero) {
  // The declarators are initialised from left to right, so a gets the earlier id.
  auto a = next_overlay_session(), b = next_overlay_session();
  EXPECT_GT(a, 0u);
  EXPECT_EQ(b, a + 1);
}

TEST_F(SnapshotOverlay, HandshakeCommands) {
  // A pane's label joins the set of ready panes, but only the main overlay's label raises the
  // ready flag.
  overlay_ready("overlay_disp_1");
  EXPECT_FALSE(state<OverlayReady>().flag.load());
  overlay_ready(kOverlayLabel);
  overlay_ready(kOverlayLabel);
  EXPECT_TRUE(state<OverlayReady>().flag.load());
  EXPECT_EQ(*state<OverlayPanesReady>().labels.lock(),
            (std::set<std::string>{"overlay_disp_1", "overlay_main"}));
  overlay_alive();
  EXPECT_TRUE(state<OverlayAlive>().flag.load());
  // Id 0 is ignored and so is a label that is no overlay's; in both cases the stored session stays
  // as it was.
  overlay_frame_ready(kOverlayLabel, 0);
  EXPECT_EQ(state<OverlayFrameReady>().session.load(), 0u);
  overlay_frame_ready("main", 5);
  EXPECT_EQ(state<OverlayFrameReady>().session.load(), 0u);
  overlay_frame_ready(kOverlayLabel, 9);
  overlay_frame_ready(kOverlayLabel, 4);  // stored, not compared
  EXPECT_EQ(state<OverlayFrameReady>().session.load(), 4u);
  set_overlay_aot(true);  // no overlay window: nothing happens
  clear_overlay_panes_ready();
  EXPECT_TRUE(state<OverlayPanesReady>().labels.lock()->empty());
}

TEST_F(SnapshotOverlay, PrewarmBuildsCloakedClickThroughOverlayOverTheVirtualScreen) {
  one_monitor(2560, 1440, 1.0);
  build_overlay();
  auto w = service->window(kOverlayLabel);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/?mode=overlay");
  EXPECT_TRUE(w->options.popup);
  EXPECT_TRUE(w->cloaked);
  EXPECT_TRUE(w->click_through);
  // The window counts as visible while cloaked, so a later reveal only has to lift the cloak and
  // the click-through.
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->bounds, (platform::Rect{0, 0, 2560, 1440}));
  EXPECT_DOUBLE_EQ(w->zoom, 1.0);
  // Activation compares the display with this fingerprint to decide whether the overlay must be
  // rebuilt.
  EXPECT_TRUE(state<OverlayFingerprint>().value.get());
  set_overlay_aot(false);
  EXPECT_FALSE(service->window(kOverlayLabel)->options.always_on_top);
  cloak_overlay_windows();
}

// The builder as the shell's start and the recovery use it: logical geometry placed in
// physical pixels, the program's icon, its log line, and the geometry's fallback.
TEST_F(SnapshotOverlay, PrewarmIsLoggedWearsTheIconAndFallsBackToThePrimaryMonitor) {
  auto stream = std::make_shared<std::ostringstream>();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream);
  sink->set_pattern("[%l] %v");
  // The sink writes to the local stream through the shared root logger, so it has to come off
  // again before the test ends.
  root_log().sinks().push_back(sink);
  std::vector<std::string> iconed;
  given_links().window_icon = [&](const std::string& label) { iconed.push_back(label); };
  display->set({lv::test::monitor(-1920, 0, 1920, 1080, 2.0), lv::test::monitor(0, 0, 1920, 1080, 2.0)},
               {-1920, 0, 3840, 1080});
  build_overlay();
  EXPECT_EQ(service->window(kOverlayLabel)->bounds, (platform::Rect{-1920, 0, 3840, 1080}));
  EXPECT_FALSE(service->window(kOverlayLabel)->options.focused);
  EXPECT_EQ(iconed, (std::vector<std::string>{kOverlayLabel}));
  root_log().flush();
  // The log gives logical geometry: 3840×1080 at -1920 divided by the scale of 2 is 1920×540 at
  // -960. The window itself is placed in physical pixels, as checked above.
  EXPECT_NE(stream->str().find("[info] [overlay] pre-warmed (1920×540 at -960,0)"), std::string::npos)
      << stream->str();
  service->close(kOverlayLabel);
  // Monitors 40000 pixels wide: the primary monitor only, with the warning.
  display->set({lv::test::monitor(0, 0, 20000, 1080), lv::test::monitor(20000, 0, 20000, 1080)}, {0, 0, 40000, 1080});
  prewarm_overlay_window();
  // Built on the primary monitor (the pinning then places it on the virtual screen).
  EXPECT_EQ(service->window(kOverlayLabel)->options.bounds, (platform::Rect{0, 0, 20000, 1080}));
  root_log().flush();
  EXPECT_NE(stream->str().find("[warning] [overlay] 비정상 가상화면 크기(40000×1080) 감지 — primary 모니터로 폴백"),
            std::string::npos);
  // Left in place, the sink would outlive the stream it refers to and later log lines would write
  // to a destroyed object. The checks above are EXPECT, so a failed one still gets here.
  auto& v = root_log().sinks();
  v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}

TEST_F(SnapshotOverlay, OverlayLabels) {
  EXPECT_TRUE(is_overlay_label("overlay_main"));
  // Pane labels match by prefix, even with nothing after it, while the main label must match
  // exactly.
  EXPECT_TRUE(is_overlay_label("overlay_disp_"));
  EXPECT_TRUE(is_overlay_label("overlay_disp_1"));
  EXPECT_FALSE(is_overlay_label("overlay_disp"));
  EXPECT_FALSE(is_overlay_label("overlay_main2"));
  service->create(visible_window("main"));
  build_overlay();
  EXPECT_EQ(overlay_windows(), (std::vector<std::string>{"overlay_main"}));
}

TEST_F(SnapshotOverlay, ActivationRevealsAfterFrameAcknowledged) {
  build_overlay();
  ASSERT_TRUE(state<OverlayReady>().flag.load());
  EXPECT_TRUE(activate_overlay_with_recovery(std::nullopt));
  auto w = service->window(kOverlayLabel);
  EXPECT_FALSE(w->cloaked);
  EXPECT_FALSE(w->click_through);
  EXPECT_TRUE(w->focused);
  // One script and one window show that the first attempt succeeded without recovery.
  ASSERT_EQ(w->scripts.size(), 1u);
  EXPECT_EQ(service->created.size(), 1u);
  EXPECT_LT(now_ms, 200);  // a few 15 ms polls
}

TEST_F(SnapshotOverlay, RevealPinsToTheSnapshotGeometry) {
  build_overlay();
  auto snap = std::make_shared<Snapshot>();
  // Smaller than the 1920 by 1080 monitor, so the final bounds can only have come from the
  // snapshot.
  snap->image = imaging::Image(800, 600);
  snap->x = 0;
  snap->y = 0;
  snap->scale = 1.0;
  state<SnapshotState>().replace(snap);
  ASSERT_TRUE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_EQ(service->window(kOverlayLabel)->bounds, (platform::Rect{0, 0, 800, 600}));
}

TEST_F(SnapshotOverlay, FrameOfAnotherSessionDoesNotCount) {
  build_overlay();
  // An id other than the one in the script; the frame is reported, but for a session nobody waits
  // for.
  page.frame_id_override = 999999;
  EXPECT_FALSE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_TRUE(service->window(kOverlayLabel)->cloaked);
}

TEST_F(SnapshotOverlay, NoFrameAnswerRebuildsOnceWithTheSameScript) {
  build_overlay();
  // The first window mounts and reports itself alive but never acknowledges a frame; its
  // replacement does.
  page.answers_frame = [](std::size_t gen) { return gen >= 2; };
  long long start = now_ms;
  EXPECT_TRUE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_EQ(service->created.size(), 2u);  // destroyed and rebuilt once
  ASSERT_EQ(page.scripts_seen.size(), 2u);
  // Equal scripts carry equal session ids, so the retry continues the same session and does not
  // start a new one.
  EXPECT_EQ(page.scripts_seen[0], page.scripts_seen[1]);
  EXPECT_GE(now_ms - start, 10000);  // the first frame wait ran out
  EXPECT_FALSE(service->window(kOverlayLabel)->cloaked);
}

TEST_F(SnapshotOverlay, DeadPageGivesUpAfterOneRebuildAndReleasesTheGuard) {
  build_overlay();
  page.answers_alive = [](std::size_t) { return false; };
  ASSERT_TRUE(state<CaptureInProgress>().try_take());
  activate_region_overlay();
  EXPECT_FALSE(state<CaptureInProgress>().is_held());
  EXPECT_EQ(service->created.size(), 2u);
  EXPECT_TRUE(service->window(kOverlayLabel)->cloaked);
  // 800 ms first attempt, 2000 ms after the rebuild.
  EXPECT_GE(now_ms, 2800);
  // The upper bound shows that a page which never reports itself alive is given up without the 10
  // s wait for its frame.
  EXPECT_LT(now_ms, 4000);
}

TEST_F(SnapshotOverlay, PageThatNeverMountsTimesOutTwice) {
  // Set before the first tick, because the model would otherwise mount the page by default.
  page.mounts = [](std::size_t) { return false; };
  prewarm_overlay_window();
  EXPECT_FALSE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_EQ(service->created.size(), 2u);
  EXPECT_GE(now_ms, 10000);  // 5 s ready wait on each window
}

TEST_F(SnapshotOverlay, MissingOverlayIsBuiltAndActivated) {
  EXPECT_TRUE(activate_overlay_with_recovery(std::string("video")));
  // Building the missing window is part of the first attempt and does not count as a rebuild.
  EXPECT_EQ(service->created.size(), 1u);
  ASSERT_EQ(page.scripts_seen.size(), 1u);
  EXPECT_NE(page.scripts_seen[0].find("(\"video\", undefined, "), std::string::npos);
}

// Right after start the overlay's page may still be loading: the window comes on screen at
// once, showing this capture's snapshot dimmed in the page's place, and the page takes over once
// it has mounted and painted the snapshot. Whether the window was built ahead or is built now.
TEST_F(SnapshotOverlay, APageStillLoadingShowsTheHeldSnapshotAtOnce) {
  for (bool built_ahead : {true, false}) {
    SCOPED_TRACE(built_ahead ? "built ahead" : "built by the capture");
    // Each pass needs cleared states. The framework's own SetUp comes before this first TearDown
    // and its own TearDown follows the last SetUp, so the calls stay paired.
    TearDown();
    SetUp();
    // A new model forgets the mount of the previous pass and drops its mounts callback, which
    // refers to locals of that pass.
    page = PageModel{};
    page.svc = service.get();
    auto snap = std::make_shared<Snapshot>();
    snap->image = imaging::Image(1920, 1080);
    snap->backdrop = 77;
    state<SnapshotState>().replace(snap);
    if (built_ahead) prewarm_overlay_window();
    // Holds a copy of the window as it was when the page mounted, since the hold is let go later.
    std::optional<platform::fake::FakeWindows::Window> at_mount;
    // SetUp does not reset the fake time, so the delay is measured from the start of this pass.
    const long long start = now_ms;
    page.mounts = [&](std::size_t) {
      // 2000 ms is well inside the 5 s ready wait, so the page mounts late but in the same window.
      if (now_ms - start < 2000) return false;
      if (!at_mount) at_mount = service->window(kOverlayLabel);
      return true;
    };
    ASSERT_TRUE(activate_overlay_with_recovery(std::nullopt));
    ASSERT_TRUE(at_mount);
    EXPECT_FALSE(at_mount->cloaked) << "not on screen before the page was ready";
    EXPECT_TRUE(at_mount->held);
    EXPECT_EQ(at_mount->backdrop, 77u);
    EXPECT_TRUE(at_mount->focused);
    EXPECT_EQ(service->created.size(), 1u);
    // The page's own frame of this session lets go of the hold.
    for (int i = 0; i < 10 && service->window(kOverlayLabel)->held; ++i) sleep_for(std::chrono::milliseconds(15));
    EXPECT_FALSE(service->window(kOverlayLabel)->held);
    EXPECT_FALSE(service->window(kOverlayLabel)->cloaked);
  }
}

// A page that never mounts leaves nothing of its early reveal on screen.
TEST_F(SnapshotOverlay, APageThatNeverMountsAfterAnEarlyRevealEndsOffScreen) {
  auto snap = std::make_shared<Snapshot>();
  snap->image = imaging::Image(1920, 1080);
  snap->backdrop = 77;
  state<SnapshotState>().replace(snap);
  // With a backdrop in the snapshot the window is revealed before the page is ready, so giving up
  // has to cloak it again as well as release the guard.
  page.mounts = [](std::size_t) { return false; };
  prewarm_overlay_window();
  ASSERT_TRUE(state<CaptureInProgress>().try_take());
  activate_region_overlay();
  EXPECT_FALSE(state<CaptureInProgress>().is_held());
  EXPECT_EQ(service->created.size(), 2u);
  EXPECT_TRUE(service->window(kOverlayLabel)->cloaked);
}

TEST_F(SnapshotOverlay, DisplayChangeRebuildsTheOverlay) {
  build_overlay();
  state<OverlayPanesReady>().labels.lock()->insert("overlay_main");
  // Stands for a display change. The overlay is replaced before it is used, which makes the second
  // window, and the flag is cleared so that the next activation does not rebuild again.
  state<OverlayNeedsReset>().flag.store(true);
  EXPECT_TRUE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_FALSE(state<OverlayNeedsReset>().flag.load());
  EXPECT_EQ(service->created.size(), 2u);
}

TEST_F(SnapshotOverlay, ChangedFingerprintAloneAlsoRebuilds) {
  build_overlay();
  // The reset flag stays down; only the fingerprint stored at the prewarm no longer matches the
  // display.
  one_monitor(3840, 2160, 1.0);
  EXPECT_TRUE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_EQ(service->created.size(), 2u);
  EXPECT_EQ(service->window(kOverlayLabel)->bounds, (platform::Rect{0, 0, 3840, 2160}));
}

TEST_F(SnapshotOverlay, ResetFlagWithoutWindowIsConsumed) {
  state<OverlayNeedsReset>().flag.store(true);
  EXPECT_TRUE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_FALSE(state<OverlayNeedsReset>().flag.load());
  // With no window to replace, the flag must not cause a build followed by a rebuild.
  EXPECT_EQ(service->created.size(), 1u);
}

// A window service whose destroy requests never take effect.
class StuckWindows : public platform::fake::FakeWindows {
 public:
  // Reports success but leaves the window in place, so a caller that waits for the window to
  // disappear waits in vain.
  Status close(const std::string&) override { return Status::success(); }
};

TEST_F(SnapshotOverlay, DestroyThatNeverCompletesGivesUpWithoutASecondWindow) {
  auto stuck = std::make_shared<StuckWindows>();
  // The fixture, the page model and the context must all use the same fake, and before the overlay
  // is built, or the model would watch a service that the activation does not use.
  service = stuck;
  page.svc = stuck.get();
  t.ctx.platform.windows.own = stuck;
  build_overlay();
  // A silent page forces the recovery, which cannot build a second window under the same label
  // while the first still exists.
  page.answers_alive = [](std::size_t) { return false; };
  EXPECT_FALSE(activate_overlay_with_recovery(std::nullopt));
  EXPECT_EQ(stuck->created.size(), 1u);
}

TEST_F(SnapshotOverlay, PinningNormalisesTheScaleAndOnlyChangesWhatDiffers) {
  build_overlay();
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_DOUBLE_EQ(normalize_scale(bad), 1.0);
  pin_overlay_window(kOverlayLabel, ScreenRect{10, 20, 300, 200}, 2.0);
  auto w = service->window(kOverlayLabel);
  EXPECT_EQ(w->bounds, (platform::Rect{10, 20, 300, 200}));
  EXPECT_DOUBLE_EQ(w->zoom, 2.0);  // GDK scale 1: the zoom makes up the factor
  // NaN is normalised to 1.0, so the zoom goes back from 2.0 to 1.0 and never becomes NaN.
  apply_overlay_dpi(kOverlayLabel, ScreenRect{10, 20, 300, 200}, std::nan(""));
  EXPECT_DOUBLE_EQ(service->window(kOverlayLabel)->zoom, 1.0);
}

}  // namespace
}  // namespace lv::snapshot::test
