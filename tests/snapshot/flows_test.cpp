// Recapture, the monitor and all-monitor flows and the window picker, with linked fakes.
#include <filesystem>

#include "fixture.h"
#include "snapshot/flows.h"
#include "snapshot/overlay.h"
#include "snapshot/snapshot.h"
#include "support/monitors.h"

namespace lv::snapshot::test {
namespace {

// Drives the capture flows directly against the fakes, in fake time that advances only when a flow
// sleeps. Each of those sleeps also runs a small page model that reports the overlay mounted,
// alive and painted, so an activation can complete within a few sleeps. A test puts the
// CaptureInProgress guard in the state it needs, wires callbacks through given_links() before the
// flow reads them, calls the flow, and then checks the guard, the window service and the image
// handed on.
class SnapshotFlows : public SnapshotFixture {
 protected:
  void SetUp() override {
    SnapshotFixture::SetUp();
    screen->fill(0, 0, 1920, 1080, 40, 50, 60);
    // A page that mounts and answers everything at once.
    on_sleep = [this] {
      auto w = service->window(kOverlayLabel);
      if (!w) return;
      overlay_ready(kOverlayLabel);
      // Counting the scripts makes the model answer each activation once, however many sleeps
      // follow it.
      if (w->scripts.size() > handled) {
        handled = w->scripts.size();
        overlay_alive();
        const auto& s = w->scripts.back();
        // The session id is the last argument, so for a script ending in ", 7)" the text after the
        // last comma is "7)" and stoull stops at the bracket. A script with the backdrop argument
        // ends in ", true)" and would make stoull throw, so this model only suits activations
        // without one.
        overlay_frame_ready(kOverlayLabel, std::stoull(s.substr(s.rfind(", ") + 2)));
      }
    };
  }
  std::size_t handled = 0;
};

TEST_F(SnapshotFlows, RecaptureWithoutEditorCloaksSnapshotsAndActivates) {
  prewarm_overlay_window();
  service->set_cloaked(kOverlayLabel, false);  // a selection is showing
  // The guard belongs to the selection on screen; recapture must carry on with it and leave it
  // held for the new selection.
  ASSERT_TRUE(state<CaptureInProgress>().try_take());
  EXPECT_TRUE(recapture().ok());
  EXPECT_TRUE(state<SnapshotState>().current());
  EXPECT_TRUE(state<CaptureInProgress>().is_held());
  EXPECT_FALSE(service->window(kOverlayLabel)->cloaked);  // revealed again
  // One script means the first activation attempt was enough.
  EXPECT_EQ(service->window(kOverlayLabel)->scripts.size(), 1u);
  EXPECT_GE(now_ms, 150);
}

TEST_F(SnapshotFlows, RecaptureClosesTheEditorSessionBeforeAnyWindowRequest) {
  service->create(visible_window("editor_1"));
  auto image = home->root() / "editor_temp_1.png";
  lv::test::write_file(image, "png");
  bool session_open = true;
  // Starts as true so that the check below also fails if the destroy callback never runs.
  bool open_when_window_went = true;
  service->on_destroyed([&](const std::string& label) {
    if (label == "editor_1") open_when_window_went = session_open;
  });
  CaptureLinks links;
  // Hands the session out once and then reports none, so whether it was taken can be read from
  // session_open when the window goes.
  links.take_editor_session = [&]() -> std::optional<TakenEditorSession> {
    if (!session_open) return std::nullopt;
    session_open = false;
    return TakenEditorSession{image.string(), "editor_1"};
  };
  given_links().capture = links;
  ASSERT_TRUE(state<CaptureInProgress>().try_take());
  EXPECT_TRUE(recapture().ok());
  EXPECT_FALSE(service->exists("editor_1"));
  EXPECT_FALSE(open_when_window_went);
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_TRUE(state<CaptureInProgress>().is_held());
}

// An entirely black screen makes the snapshot fail. The guard was taken by the test and not by
// recapture, yet recapture has to release it on this path, or no later capture could take it.
TEST_F(SnapshotFlows, FailingSnapshotReleasesTheGuardItNeverTook) {
  screen->fill(0, 0, 1920, 1080, 0, 0, 0);
  ASSERT_TRUE(state<CaptureInProgress>().try_take());
  EXPECT_EQ(recapture().error(), "screen capture returned an entirely black frame");
  EXPECT_FALSE(state<CaptureInProgress>().is_held());
}

TEST_F(SnapshotFlows, RecaptureTakesAFreeGuard) {
  EXPECT_TRUE(recapture().ok());
  EXPECT_TRUE(state<CaptureInProgress>().is_held());
}

TEST_F(SnapshotFlows, GivingUpActivationReleasesTheGuard) {
  on_sleep = nullptr;  // the page never answers
  ASSERT_TRUE(state<CaptureInProgress>().try_take());
  // The snapshot succeeded, so the status is ok although the overlay never came up; only the
  // released guard shows that the activation was given up.
  EXPECT_TRUE(recapture().ok());
  EXPECT_FALSE(state<CaptureInProgress>().is_held());
}

TEST_F(SnapshotFlows, MonitorOverEditorClampsTheIndexAndHandsTheImageOn) {
  display->set({lv::test::monitor(0, 0, 1920, 1080), lv::test::monitor(1920, 0, 1280, 1024)},
               {0, 0, 3200, 1080});
  screen->fill(0, 0, 3200, 1080, 9, 9, 9);
  ASSERT_TRUE(state<CaptureInProgress>().try_take());  // held by the editor
  std::optional<CapturedImage> got;
  bool cancelled = false;
  CaptureLinks links;
  // Cancelling the editor frees the guard, which lets the flow take it for itself; the dispatch
  // callback checks that it is held again by then.
  links.cancel_editor = [&] {
    cancelled = true;
    state<CaptureInProgress>().release();
  };
  links.after_capture_dispatch = [&](CapturedImage img) -> Status {
    EXPECT_TRUE(state<CaptureInProgress>().is_held());
    got = std::move(img);
    return Status::success();
  };
  given_links().capture = links;
  // Index 5 is out of range for two monitors and is clamped to the last one, hence the 1280 by
  // 1024 image.
  monitor_capture_over_editor_task(5);
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->image.width, 1280);
  EXPECT_EQ(got->image.height, 1024);
  EXPECT_EQ(got->kind, "fullscreen");
}

TEST_F(SnapshotFlows, AllMonitorsCoverTheBoundingBox) {
  display->set({lv::test::monitor(-1920, 0, 1920, 1080), lv::test::monitor(0, 0, 2560, 1440, 2.0)},
               {-1920, 0, 4480, 1440});
  screen->fill(-1920, 0, 4480, 1440, 9, 9, 9);
  std::optional<CapturedImage> got;
  CaptureLinks links;
  links.after_capture_dispatch = [&](CapturedImage img) -> Status {
    got = std::move(img);
    return Status::success();
  };
  given_links().capture = links;
  all_monitors_capture_over_editor_task();
  ASSERT_TRUE(got);
  // The box runs from x = -1920 to 2560, which is 4480 wide, and is as high as the taller monitor,
  // 1440.
  EXPECT_EQ(got->image.width, 4480);
  EXPECT_EQ(got->image.height, 1440);
  EXPECT_DOUBLE_EQ(got->scale, 2.0);
  EXPECT_EQ(got->kind, "virtual");
}

TEST_F(SnapshotFlows, GuardRaceDropsTheImage) {
  ASSERT_TRUE(state<CaptureInProgress>().try_take());  // a region selection, no editor
  bool dispatched = false;
  CaptureLinks links;
  // This link leaves the guard held, so the flow cannot take it. It must then drop its image and
  // must not release a guard that another capture holds.
  links.cancel_editor = [] {};
  links.after_capture_dispatch = [&](CapturedImage) -> Status {
    dispatched = true;
    return Status::success();
  };
  given_links().capture = links;
  all_monitors_capture_over_editor_task();
  EXPECT_FALSE(dispatched);
  EXPECT_TRUE(state<CaptureInProgress>().is_held());
}

TEST_F(SnapshotFlows, VideoRegionFailureEndsTheSelection) {
  // Without the page model the activation runs out of time, which is the failure the link has to
  // be told about.
  on_sleep = nullptr;
  bool ended = false;
  CaptureLinks links;
  links.end_video_region_selection = [&] { ended = true; };
  given_links().capture = links;
  activate_video_region_overlay();
  EXPECT_TRUE(ended);
}

// The window runtime centres it on the primary monitor's work area (a desktop test checks
// where it lands beside a panel): the picker asks for its size and the centring, no place.
TEST_F(SnapshotFlows, WindowPickerAsksToBeCentredAtItsSize) {
  one_monitor(1920, 1080, 1.0);
  build_window_picker_window("/?mode=window-picker", "캡처할 창 선택");
  auto w = service->window("window_picker");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->options.bounds);
  EXPECT_EQ(w->options.width, 720);
  EXPECT_EQ(w->options.height, 520);
  EXPECT_TRUE(w->options.center);
  EXPECT_EQ(w->options.title, "캡처할 창 선택");
  EXPECT_TRUE(w->options.always_on_top);
  // An existing picker is brought forward, its mode unchanged.
  service->hide("window_picker");
  open_window_picker(PickerMode::Video);
  EXPECT_TRUE(service->window("window_picker")->visible);
  EXPECT_EQ(service->window("window_picker")->options.url, "/?mode=window-picker");
}

}  // namespace
}  // namespace lv::snapshot::test
