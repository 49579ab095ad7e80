/*
 * Runs the capture entry points against recording fakes and checks the port calls, log lines and
 * guard state each leaves behind. A test sets the answers the entries ask for (a region being
 * chosen, a recording frame shown) and the shared capture guard, runs one entry, then reads
 * flows->calls. The fixture runs spawned work inline, so the list is complete when the entry
 * returns. Calls, guard and windows carry over between rows of one test, so the loops reset them.
 */
#include "app/entry_flows.h"

#include <gtest/gtest.h>

#include "app/display_fit.h"
#include "app/states.h"
#include "fakes.h"

namespace lv::app {
namespace {

using Calls = std::vector<std::string>;

class EntryFlows : public test::ShellTest {};

// One case: the state before the flow, the flow, and the exact calls it must make, in order. An
// empty call list means the flow must start nothing.
struct BusyRow {
  const char* name;
  // selecting and frame are answers given by the fake port; guard is written into the shared
  // capture_in_progress() state.
  bool selecting, frame, guard;
  std::function<void()> flow;
  Calls calls;
  const char* line;  // nullptr: no refusal line
};

TEST_F(EntryFlows, BusyRuleTable) {
  // A shown frame or a region being chosen refuses the region and whole-screen entries. A held
  // guard does not refuse: it diverts the entry to its during-selection call, so monitor 2 gives
  // "capture_monitor_during_selection 2" instead of "run_full_screen_grab 2".
  const BusyRow rows[] = {
      // clang-format off
      {"region, frame shown", false, true, false, [] { start_region_capture(); }, {},
       "[warning] [shortcut] 이미지 영역 캡처 blocked — 동영상 캡처 진행 중 (B-12)"},
      {"region, choosing a recording region", true, false, false, [] { start_region_capture(); },
       {}, "[shortcut] 이미지 영역 캡처 blocked — 동영상 캡처 진행 중 (B-12)"},
      {"region, idle", false, false, false, [] { start_region_capture(); },
       {"prewarm_uia_worker", "precapture_screen", "activate_region_overlay"}, nullptr},
      {"region, guard held", false, false, true, [] { start_region_capture(); },
       {"restart_region_selection"}, nullptr},
      {"monitor, frame shown", false, true, false, [] { start_full_screen_capture(1); }, {},
       "[warning] [fullscreen] blocked — 동영상 캡처 진행 중 (B-12)"},
      {"monitor, idle", false, false, false, [] { start_full_screen_capture(1); },
       {"run_full_screen_grab 1"}, nullptr},
      {"monitor, guard held", false, false, true, [] { start_full_screen_capture(2); },
       {"capture_monitor_during_selection 2"}, nullptr},
      {"virtual, selecting", true, false, false, [] { start_virtual_screen_capture(); }, {},
       "[warning] [shortcut] 전체 화면 캡처 blocked — 동영상 캡처 진행 중 (B-12)"},
      {"virtual, idle", false, false, false, [] { start_virtual_screen_capture(); },
       {"run_virtual_screen_grab"}, nullptr},
      {"virtual, guard held", false, false, true, [] { start_virtual_screen_capture(); },
       {"capture_all_monitors_during_selection"}, nullptr},
      {"window, idle", false, false, false, [] { start_window_capture(); },
       {"build_window_picker /?mode=window-picker 캡처할 창 선택"}, nullptr},
      {"window, guard held", false, false, true, [] { start_window_capture(); },
       {"cancel_then_open_window_picker"}, nullptr},
      {"window, frame shown (no busy rule)", false, true, false, [] { start_window_capture(); },
       {"build_window_picker /?mode=window-picker 캡처할 창 선택"}, nullptr},
      // clang-format on
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    flows->calls.clear();
    flows->selecting = r.selecting;
    flows->frame = r.frame;
    // Written outright for each row, because a region start that succeeds leaves the guard held
    // and would divert the row after it.
    capture_in_progress().held.store(r.guard);
    r.flow();
    EXPECT_EQ(flows->calls, r.calls);
    if (r.line) {
      EXPECT_TRUE(logged(r.line));
    }
  }
}

// Covers who gives the guard back: a start whose snapshot succeeds keeps it, a start whose
// snapshot fails must release it itself.
TEST_F(EntryFlows, RegionTakesGuardAndFailedSnapshotReleasesIt) {
  start_region_capture();
  EXPECT_TRUE(capture_in_progress().is_held());
  // Without this release the next start would take the guard-held path, restart_region_selection,
  // and never reach the failing snapshot.
  capture_in_progress().release();
  flows->precapture_error = "BitBlt: no screen";
  start_region_capture();
  EXPECT_FALSE(capture_in_progress().is_held());
  EXPECT_TRUE(logged("[warning] [capture] precapture failed: BitBlt: no screen"));
  // An immediate second press behaves like a first one.
  flows->calls.clear();
  start_region_capture();
  // Index 1, because the worker prewarm comes first. A guard still held would have given a lone
  // restart_region_selection instead.
  EXPECT_EQ(flows->calls[1], "precapture_screen");
}

// A refusal that left the guard held would make the next press look like a restart of a selection
// that does not exist.
TEST_F(EntryFlows, RefusedRegionLeavesGuardFree) {
  flows->frame = true;
  start_region_capture();
  EXPECT_FALSE(capture_in_progress().is_held());
}

struct MainRow {
  const char* kind;
  // Absent and 0 differ: 0 is a valid monitor index, so the code must test for presence, not for a
  // non-zero value.
  std::optional<std::uint64_t> monitor;
  // Empty means the request is accepted; otherwise the exact error text.
  std::optional<std::string> answer;
  Calls calls;
};

TEST_F(EntryFlows, StartCaptureFromMainTable) {
  // Kinds match by exact case, so "Region" is unknown. Only the two full-screen kinds are refused
  // for want of an index.
  const MainRow rows[] = {
      {"region", {}, {}, {"prewarm_uia_worker", "precapture_screen", "activate_region_overlay"}},
      {"window", {}, {}, {"build_window_picker /?mode=window-picker 캡처할 창 선택"}},
      {"video_window", {}, {}, {"build_window_picker /?mode=window-picker&for=video 녹화할 창 선택"}},
      {"scroll", {}, {}, {"prewarm_uia_worker", "build_scroll_picker"}},
      {"full_screen", 1, {}, {"run_full_screen_grab 1"}},
      {"full_screen", {}, "monitor_index required for full_screen", {}},
      {"video_fullscreen", {}, "monitor_index required for video_fullscreen", {}},
      {"video_fullscreen", 0, {}, {"start_video_fullscreen 0"}},
      {"video_region", {}, {}, {"start_video_region"}},
      {"virtual_screen", {}, {}, {"run_virtual_screen_grab"}},
      {"Region", {}, "unknown capture kind: Region", {}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.kind);
    flows->calls.clear();
    // The region row leaves the guard held, which would send the window row to
    // cancel_then_open_window_picker.
    capture_in_progress().release();
    windows->close("main");
    // An accepted row hides the main window, so each row starts with a new, visible one.
    windows->create(test::opts("main"));
    slept_ms = 0;
    Status a = start_capture_from_main(r.kind, r.monitor);
    // Success maps to an empty optional, so one comparison checks both acceptance and the error
    // text.
    EXPECT_EQ(a.ok() ? std::nullopt : std::optional<std::string>(a.error()), r.answer);
    EXPECT_EQ(flows->calls, r.calls);
    if (!r.answer) {
      EXPECT_FALSE(windows->is_visible("main"));
      // The sum of all sleeps asked for, recorded and not really waited. It shows that the main
      // window gets 300 ms to leave the screen before the capture.
      EXPECT_EQ(slept_ms, 300);
    } else {
      // A bad request is refused before the main window is touched.
      EXPECT_TRUE(windows->is_visible("main"));
    }
  }
}

TEST_F(EntryFlows, PickersReuseOpenWindows) {
  windows->create(test::opts("window_picker", true, std::nullopt, "/?mode=window-picker"));
  // Hidden first, so the reopening has to show the window as well as focus it.
  windows->hide("window_picker");
  open_window_picker(WindowPickerMode::Video);
  EXPECT_TRUE(flows->calls.empty());
  EXPECT_TRUE(windows->is_visible("window_picker"));
  EXPECT_TRUE(logged("[window-picker] open requested (mode=Video)"));
  EXPECT_TRUE(logged("[window-picker] existing instance — set_focus"));
  windows->close("window_picker");
  windows->create(test::opts("scroll_picker"));
  open_scroll_picker();
  // Reusing the scroll picker still prewarms the worker; only the build is skipped.
  EXPECT_EQ(flows->calls, (Calls{"prewarm_uia_worker"}));
}

// One flow at a time: while a picker shows, every other entry starts nothing, says why, and
// gives the picker the keyboard again; the picker's own entry brings it forward.
TEST_F(EntryFlows, NothingElseStartsWhileAPickerShows) {
  struct Entry {
    const char* name;
    std::function<void()> flow;
    // The bracketed log tag expected in the refusal line, also used below to tell which picker an
    // entry belongs to.
    const char* tag;
  };
  const Entry entries[] = {
      {"region", [] { start_region_capture(); }, "shortcut"},
      {"monitor", [] { start_full_screen_capture(0); }, "fullscreen"},
      {"virtual", [] { start_virtual_screen_capture(); }, "shortcut"},
      {"window shortcut", [] { start_window_capture(); }, "window-picker"},
      {"video window picker", [] { open_window_picker(WindowPickerMode::Video); }, "window-picker"},
      {"scroll picker", [] { open_scroll_picker(); }, "scroll-picker"},
      {"video region from main", [] { (void)start_capture_from_main("video_region", std::nullopt); }, "video-region"},
      {"video full screen from main", [] { (void)start_capture_from_main("video_fullscreen", 0); }, "video-fullscreen"},
  };
  for (const char* picker : {"window_picker", "scroll_picker"}) {
    for (const auto& e : entries) {
      // Matched by tag, so the window shortcut and the video window picker both count as the
      // window picker's own. Of the 16 pairs, 3 bring the picker forward and 13 are refused.
      const bool own = (std::string(picker) == "window_picker" && std::string(e.tag) == "window-picker") ||
                       (std::string(picker) == "scroll_picker" && std::string(e.tag) == "scroll-picker");
      SCOPED_TRACE(std::string(picker) + ": " + e.name);
      windows->create(test::opts(picker));
      flows->calls.clear();
      spawned = 0;
      e.flow();
      auto w = windows->window(picker);
      ASSERT_TRUE(w);
      EXPECT_TRUE(w->focused);
      EXPECT_FALSE(capture_in_progress().is_held());
      if (own) {
        // Brought forward, nothing built.
        EXPECT_EQ(windows->created.size(), std::size_t(1));
      } else {
        // Not even a prewarm may happen. The streamed front() is evaluated only when the check
        // fails, so it never reads an empty list.
        EXPECT_TRUE(flows->calls.empty()) << flows->calls.front();
        EXPECT_EQ(spawned, 0);
        EXPECT_TRUE(logged(std::string("[warning] [") + e.tag + "] blocked — " + picker + " 표시 중 (B-12)"));
      }
      windows->close(picker);
      // Emptied so that a count of 1 in the next round again means just the test's own window.
      windows->created.clear();
    }
  }
  // Once it has closed, the same entry starts its flow.
  flows->calls.clear();
  start_region_capture();
  EXPECT_EQ(flows->calls, (Calls{"prewarm_uia_worker", "precapture_screen", "activate_region_overlay"}));
}

// The scroll picker is a flow of its own: it does not open over a capture or a recording.
TEST_F(EntryFlows, ScrollPickerWaitsForOtherFlows) {
  capture_in_progress().held.store(true);
  open_scroll_picker();
  EXPECT_TRUE(logged("[warning] [scroll-picker] blocked — 이미지 캡처/편집 진행 중 (B-12)"));
  capture_in_progress().held.store(false);
  flows->frame = true;
  open_scroll_picker();
  EXPECT_TRUE(logged("[warning] [scroll-picker] blocked — 동영상 캡처 진행 중 (B-12)"));
  // Covers both refusals above: neither got as far as the prewarm.
  EXPECT_TRUE(flows->calls.empty());
  flows->frame = false;
  open_scroll_picker();
  ASSERT_FALSE(flows->calls.empty());
  EXPECT_EQ(flows->calls.front(), "prewarm_uia_worker");
}

}  // namespace
}  // namespace lv::app
