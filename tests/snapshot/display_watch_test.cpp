// The display fingerprint and the edge-triggered watcher.
#include "fixture.h"
#include "snapshot/display_watch.h"
#include "snapshot/overlay.h"
#include "support/monitors.h"

namespace lv::snapshot::test {
namespace {

using SnapshotDisplayWatch = SnapshotFixture;

// The bounds come from the screen metrics, while count and scale come from the monitor list. A
// failed listing yields the default fingerprint, not the last good one.
TEST_F(SnapshotDisplayWatch, FingerprintOfTwoMonitors) {
  display->set({lv::test::monitor(-1920, 0, 1920, 1080), lv::test::monitor(0, 0, 1920, 1080, 1.5)},
               {-1920, 0, 3840, 1080});
  auto f = current_display_fingerprint();
  // scale_milli is a sum over the monitors, here 1000 + 1500 = 2500, so a scale change on one
  // monitor shows up in the total.
  EXPECT_EQ(f.debug(), "DisplayFingerprint { bounds: (-1920, 0, 3840, 1080), count: 2, scale_milli: 2500 }");
  display->error = "gone";
  EXPECT_EQ(current_display_fingerprint(), DisplayFingerprint{});
}

TEST_F(SnapshotDisplayWatch, FingerprintTable) {
  struct Row {
    const char* name;
    std::vector<platform::Monitor> monitors;
    // Left empty in a row, this makes the bounds come from the union of the monitor rectangles
    // instead.
    platform::ScreenMetrics metrics;
    DisplayFingerprint expect;
  };
  // Expected values read left, top, width, height, count, scale_milli. In the union row the
  // monitors span x from -1920 to 2560, giving width 4480, and the taller one gives height 1440.
  // With no monitors the result is empty even though the metrics are filled in.
  const Row rows[] = {
      // clang-format off
      {"one monitor, metrics", {lv::test::monitor(0, 0, 1920, 1080)}, {0, 0, 1920, 1080},
       {0, 0, 1920, 1080, 1, 1000}},
      // clang-format on
      {"union when metrics are empty",
       {lv::test::monitor(-1920, 0, 1920, 1080), lv::test::monitor(0, 0, 2560, 1440, 2.0)},
       {},
       {-1920, 0, 4480, 1440, 2, 3000}},
      // Halves away from zero; a negative scale counts as 0 and never wraps around.
      // clang-format off
      {"scale rounding", {lv::test::monitor(0, 0, 10, 10, 1.2505), lv::test::monitor(10, 0, 10, 10, -1.0)}, {},
       {0, 0, 20, 10, 2, 1251}},
      // clang-format on
      {"no monitors", {}, {0, 0, 1920, 1080}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    display->set(r.monitors, r.metrics);
    EXPECT_EQ(current_display_fingerprint(), r.expect);
  }
}

TEST_F(SnapshotDisplayWatch, ChangesAreAnyFieldOfARecordedFingerprint) {
  const DisplayFingerprint base{0, 0, 3840, 1080, 2, 2000};
  EXPECT_FALSE(display_fingerprint_changed(base));  // nothing recorded
  state<OverlayFingerprint>().value.set(base);
  EXPECT_FALSE(display_fingerprint_changed(DisplayFingerprint{}));  // an empty one is no change
  EXPECT_FALSE(display_fingerprint_changed(base));
  // Each candidate differs from the base in a single field: scale, left edge, height, then count.
  for (const DisplayFingerprint& f : {DisplayFingerprint{0, 0, 3840, 1080, 2, 2500}, DisplayFingerprint{-1920, 0, 3840, 1080, 2, 2000},
                                      DisplayFingerprint{0, 0, 3840, 1200, 2, 2000}, DisplayFingerprint{0, 0, 3840, 1080, 3, 2000}})
    EXPECT_TRUE(display_fingerprint_changed(f)) << f.debug();
}

TEST_F(SnapshotDisplayWatch, NothingRecordedMeansNoChange) {
  DisplayWatcher w;
  w.poll(current_display_fingerprint());
  EXPECT_FALSE(state<OverlayNeedsReset>().flag.load());
  EXPECT_FALSE(w.previous_changed());
}

// The watcher acts on the step from unchanged to changed, not on the difference itself, so
// repeated polls of one new configuration cause a single reset and a single refit.
TEST_F(SnapshotDisplayWatch, OneChangeRaisesTheFlagAndTheRefitOnce) {
  int refits = 0;
  given_links().refit = [&] { ++refits; };
  state<OverlayFingerprint>().value.set(current_display_fingerprint());
  DisplayWatcher w;
  w.poll(current_display_fingerprint());
  EXPECT_FALSE(state<OverlayNeedsReset>().flag.load());
  one_monitor(1920, 1080, 1.5);  // scale 1.0 -> 1.5: scale_milli +500
  auto changed = current_display_fingerprint();
  EXPECT_EQ(changed.scale_milli, 1500u);
  w.poll(changed);
  // The exchange also clears the flag, so the polls below would be caught if they raised it again.
  EXPECT_TRUE(state<OverlayNeedsReset>().flag.exchange(false));
  EXPECT_TRUE(state<MainWindowNeedsResize>().value.load());
  // These polls still differ from the recorded fingerprint; only the remembered result of the
  // previous poll keeps them quiet.
  for (int i = 0; i < 5; ++i) w.poll(changed);
  EXPECT_FALSE(state<OverlayNeedsReset>().flag.load());
  EXPECT_EQ(refits, 1);
  // Rebuilt for the new configuration: armed again.
  state<OverlayFingerprint>().value.set(changed);
  w.poll(changed);
  EXPECT_FALSE(w.previous_changed());
}

// Polling does not take the flag down once the difference is gone; it stays up until something
// consumes it.
TEST_F(SnapshotDisplayWatch, ChangeAndBackKeepsTheFlagRaised) {
  auto original = current_display_fingerprint();
  state<OverlayFingerprint>().value.set(original);
  DisplayWatcher w;
  one_monitor(2560, 1440, 1.0);
  w.poll(current_display_fingerprint());
  one_monitor(1920, 1080, 1.0);
  w.poll(current_display_fingerprint());
  EXPECT_TRUE(state<OverlayNeedsReset>().flag.load());
}

TEST_F(SnapshotDisplayWatch, FailedListingsAreCountedAndComparisonResumes) {
  state<OverlayFingerprint>().value.set(current_display_fingerprint());
  DisplayWatcher w;
  // An empty fingerprint stands for a failed listing: it adds to the failure count and is not
  // compared.
  for (int i = 0; i < 10; ++i) w.poll(DisplayFingerprint{});
  EXPECT_EQ(w.failed_enumerations(), 10u);
  EXPECT_FALSE(state<OverlayNeedsReset>().flag.load());
  one_monitor(1280, 720, 1.0);
  w.poll(current_display_fingerprint());  // resumes and compares on the same poll
  // One good poll sets the count back to zero.
  EXPECT_EQ(w.failed_enumerations(), 0u);
  EXPECT_TRUE(state<OverlayNeedsReset>().flag.load());
}

// Without this rule a failed listing would differ from the recorded fingerprint and look like a
// display change.
TEST_F(SnapshotDisplayWatch, ZeroCountFingerprintNeverCountsAsChanged) {
  state<OverlayFingerprint>().value.set(current_display_fingerprint());
  EXPECT_FALSE(display_fingerprint_changed(DisplayFingerprint{}));
}

}  // namespace
}  // namespace lv::snapshot::test
