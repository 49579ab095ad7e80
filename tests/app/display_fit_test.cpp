#include "app/display_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/setup.h"
#include "core/shared_states.h"
#include "fakes.h"

namespace lv::app {
namespace {

using platform::Monitor;
using Monitors = Result<std::vector<Monitor>>;

Monitors mons(std::vector<Monitor> m) { return m; }
Monitor mon(int x, int y, unsigned w, unsigned h, double s = 1.0, bool primary = false) {
  return {x, y, w, h, s, primary, ""};
}

TEST(Refit, Table) {
  struct Row {
    std::optional<LogicalSize> in;
    LogicalSize out;
  };
  const Row rows[] = {
      {LogicalSize{1200, 900}, {1200, 900}},
      {LogicalSize{700, 600}, {800, 650}},
      {LogicalSize{12000, 900}, {800, 900}},
      {LogicalSize{800, 650}, {800, 650}},
      {LogicalSize{10000, 10000}, {10000, 10000}},
      {LogicalSize{10000.5, 649.9}, {800, 650}},
      {LogicalSize{NAN, INFINITY}, {800, 650}},
      {std::nullopt, {800, 650}},
  };
  for (auto& r : rows) {
    auto o = refit_size(r.in);
    EXPECT_EQ(o.width, r.out.width);
    EXPECT_EQ(o.height, r.out.height);
  }
}

// The one overlay geometry (the platform's pure rule, which the overlay builder and the
// scroll picker both use).
TEST(OverlayGeometry, Table) {
  std::string warning;
  Monitors failed = err("x");
  EXPECT_EQ(overlay_virtual_geometry(failed), (OverlayGeometry{0, 0, 1920, 1080}));
  EXPECT_EQ(overlay_virtual_geometry(mons({})), (OverlayGeometry{0, 0, 1920, 1080}));
  // Two monitors at (-1920, 0) and (0, 0), primary scale 2.
  EXPECT_EQ(overlay_virtual_geometry(mons({mon(-1920, 0, 1920, 1080, 2.0), mon(0, 0, 1920, 1080, 2.0)})),
            (OverlayGeometry{-960, 0, 1920, 540}));
  // Too wide: falls back to the primary monitor, with the warning.
  auto g = overlay_virtual_geometry(mons({mon(0, 0, 20000, 1080), mon(20000, 0, 20000, 1080)}), &warning);
  EXPECT_EQ(g, (OverlayGeometry{0, 0, 20000, 1080}));
  EXPECT_EQ(warning, "[overlay] 비정상 가상화면 크기(40000×1080) 감지 — primary 모니터로 폴백");
  // A scale that is not a number counts as 1.
  EXPECT_EQ(overlay_virtual_geometry(mons({mon(0, 0, 1536, 864, NAN)})),
            (OverlayGeometry{0, 0, 1536, 864}));
  EXPECT_EQ(shortest_double(1920.0), "1920");
  EXPECT_EQ(shortest_double(1536.5), "1536.5");
}

class MainWindowFit : public test::ShellTest {};

TEST_F(MainWindowFit, HiddenWindowGetsRefitOnNextShow) {
  lv::states().emplace<MainWindowNeedsResize>();
  display->result = mons({mon(0, 0, 1920, 1080, 1.0, true)});
  windows->create(test::opts("main", false, platform::Rect{0, 0, 700, 600}));
  schedule_main_window_refit();
  schedule_main_window_refit();  // two changes before the task: still one re-fit pending
  EXPECT_EQ(windows->bounds("main")->w, 700);  // hidden: nothing at once
  show_main_window();
  auto b = *windows->bounds("main");
  EXPECT_EQ(b.w, 800);
  EXPECT_EQ(b.h, 650);
  EXPECT_EQ(b.x, (1920 - 800) / 2);  // centred after the re-fit
  EXPECT_TRUE(windows->is_visible("main"));
  EXPECT_TRUE(windows->window("main")->focused);
  EXPECT_FALSE(take_pending_refit());
}

TEST_F(MainWindowFit, VisibleWindowIsRefitAtOnce) {
  lv::states().emplace<MainWindowNeedsResize>();
  windows->create(test::opts("main", true, platform::Rect{0, 0, 12000, 900}));
  schedule_main_window_refit();
  EXPECT_EQ(windows->bounds("main")->w, 800);
  EXPECT_EQ(windows->bounds("main")->h, 900);
  EXPECT_FALSE(take_pending_refit());
}

TEST_F(MainWindowFit, MinimizedWindowIsLeftAsItIsUntilShown) {
  lv::states().emplace<MainWindowNeedsResize>();
  display->result = mons({mon(0, 0, 1920, 1080, 1.0, true)});
  windows->create(test::opts("main", true, platform::Rect{0, 0, 700, 600}));
  windows->set_minimized("main", true);  // iconic, yet still mapped as far as visibility goes
  schedule_main_window_refit();
  EXPECT_EQ(windows->bounds("main")->w, 700);
  EXPECT_EQ(windows->bounds("main")->h, 600);
  show_main_window();  // the pending re-fit comes with the next show
  EXPECT_FALSE(windows->window("main")->minimized);  // restored first
  EXPECT_EQ(windows->bounds("main")->w, 800);
  EXPECT_EQ(windows->bounds("main")->h, 650);
  EXPECT_FALSE(take_pending_refit());
}

// The limits are logical pixels at the window's own scale, not at the primary monitor's.
TEST_F(MainWindowFit, RefitCountsAtTheWindowsOwnScale) {
  struct Case {
    double window_scale;
    platform::Rect before;
    int w, h;
  };
  const Case cases[] = {
      // 700 x 600 logical on its own 2x monitor: too small, so 800 x 650 logical.
      {2.0, {1920, 0, 1400, 1200}, 1600, 1300},
      // 1200 x 900 logical at 2x: kept, whatever the primary's scale makes of it.
      {2.0, {1920, 0, 2400, 1800}, 2400, 1800},
      // No usable scale: the query counts as failed, 800 x 650 (at 1.0).
      {NAN, {0, 0, 1400, 1200}, 800, 650},
      {0.0, {0, 0, 1400, 1200}, 800, 650},
  };
  for (const auto& c : cases) {
    lv::states().emplace<MainWindowNeedsResize>();
    display->result = mons({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 3840, 2160, 2.0)});
    windows->create(test::opts("main", true, c.before));
    windows->set_scale("main", c.window_scale);
    schedule_main_window_refit();
    EXPECT_EQ(windows->bounds("main")->w, c.w) << c.window_scale << " " << c.before.w;
    EXPECT_EQ(windows->bounds("main")->h, c.h) << c.window_scale << " " << c.before.h;
    windows->close("main");
  }
}

}  // namespace
}  // namespace lv::app
