/*
 * Runs the capture flows around one shared guard, CaptureInProgress, which marks a capture or open
 * editor as active. The start_ functions read the guard and spawn either the plain capture, done
 * through CaptureLinks, or the variant that copies the screen with the editor still visible. That
 * variant goes through blocking_copy and then hand_over, which closes the editor, takes the guard
 * anew and passes the image on. recapture instead discards the editor session, freezes the screen
 * again and reopens the overlay. The video overlay and the window picker are started here too. A
 * link may be empty, so each is tested before it is called.
 */
#include "snapshot/flows.h"

#include <cmath>
#include <filesystem>

#include "snapshot/desktop.h"
#include "core/ui_lang.h"
#include "core/task_runtime.h"
#include "platform/snapshot_services.h"
#include "platform/windows.h"
#include "snapshot/log_targets.h"
#include "snapshot/overlay.h"
#include "snapshot/regions.h"
#include "snapshot/snapshot.h"
#include "snapshot/timing.h"

namespace lv::snapshot {
namespace {

using namespace std::chrono_literals;

}  // namespace

// Returns a copy, so a flow keeps working with the same set of links throughout.
CaptureLinks capture_links() { return snapshot_links().capture; }

// The order matters: take the guard, remove the old session and its windows, freeze the screen,
// then show the overlay. Both failure exits after the guard is taken release it, as a guard left
// held would make later captures look as if one were still running.
Status recapture() {
  auto& guard = state<CaptureInProgress>();
  // A guard lost elsewhere is taken again here; a held one stays with this selection.
  guard.try_take();
  auto links = capture_links();
  // The session leaves EditorState before any window request, so the editor's destroy
  // listener finds nothing and cannot release the new selection's guard.
  std::optional<TakenEditorSession> session;
  // Without the link, session stays empty and the flow continues as if no editor had been open.
  if (links.take_editor_session) session = links.take_editor_session();
  if (!session) {
    capture_log().info("[capture] recapture: 편집 세션 없음 — 선택 재시작(유실 가드 자가복구 겸)");
    // With no editor to close, overlay windows that may still be showing are cloaked so that they
    // stay out of the new freeze.
    cloak_overlay_windows();
  } else {
    if (auto ws = snapshot_windows(); ws->exists(session->window_label)) {
      // Hiding comes before closing, so the window is asked to leave the screen ahead of its
      // teardown.
      ws->hide(session->window_label);
      ws->close(session->window_label);
    }
    std::error_code ec;
    // The error_code overload keeps a missing or locked file from throwing; the result is ignored
    // because a leftover image does not stop the new selection.
    if (!session->image_path.empty()) std::filesystem::remove(session->image_path, ec);
  }
  // Gives the windows just hidden or cloaked time to disappear before the screen is frozen.
  sleep_for(150ms);
  // The cache holds images of the previous snapshot. It is cleared before the new freeze and
  // refilled after it, so the overlay is not given the old picture.
  state<JpegCache>().clear();
  if (Status frozen = precapture_screen(); !frozen) {
    guard.release();
    return frozen;
  }
  spawn_refresh_jpeg_cache();
  // A failed activation releases the guard but still returns success, because the returned status
  // covers only the steps up to the activation.
  if (!activate_overlay_with_recovery(std::nullopt)) guard.release();
  return Status::success();
}

void restart_region_selection() {
  if (Status again = recapture(); !again) root_log().warn("[shortcut] recapture failed: {}", again.error());
}

void monitor_capture_task(std::uint32_t index) {
  auto links = capture_links();
  // Calling an empty std::function throws, so a missing link is logged and the task ends here.
  if (!links.grab_full_screen) {
    root_log().warn("[fullscreen] capture failed: {}", "capture commands not linked");
    return;
  }
  if (Status grabbed = links.grab_full_screen(index); !grabbed)
    root_log().warn("[fullscreen] capture failed: {}", grabbed.error());
}

void all_monitors_capture_task() {
  auto links = capture_links();
  if (!links.grab_virtual_screen) {
    root_log().warn("[virtual-screen] capture failed: {}", "capture commands not linked");
    return;
  }
  if (Status grabbed = links.grab_virtual_screen(); !grabbed)
    root_log().warn("[virtual-screen] capture failed: {}", grabbed.error());
}

namespace {

// Copies on the blocking pool; none (logged with `tag`) when the copy failed.
std::optional<RgbaCopy> blocking_copy(const char* tag, std::int32_t x, std::int32_t y, std::int32_t w,
                                      std::int32_t h) {
  // Blocks the calling task until the copy is done. There are two ways to fail: the copy returns
  // an error, or running it on the pool throws; both are logged and become an empty result.
  try {
    auto out = lv::tasks().block_on([=] { return copy_screen_rect(x, y, w, h); });
    if (!out.ok()) {
      root_log().warn("[{}] BitBlt: {}", tag, out.error());
      return std::nullopt;
    }
    return std::move(*out);
  } catch (const std::exception& e) {
    root_log().warn("[{}] spawn_blocking: {}", tag, e.what());
    return std::nullopt;
  }
}

// After the copy: close the editor, take the guard and hand the image on.
void hand_over(const char* tag, RgbaCopy copy, double scale, const char* kind) {
  auto links = capture_links();
  // The open editor holds the guard, so it must be cancelled first; otherwise the try_take below
  // would fail.
  if (links.cancel_editor) links.cancel_editor();
  // Between the editor's release and this line another capture can take the guard. That capture
  // then goes ahead, and the image copied here is dropped.
  if (!state<CaptureInProgress>().try_take()) {
    root_log().warn("[{}] guard race after cleanup — aborting", tag);
    return;
  }
  CapturedImage img;
  img.image.width = int(copy.width);
  img.image.height = int(copy.height);
  img.image.rgba = std::move(copy.rgba);
  img.scale = scale;
  img.kind = kind;
  if (!links.after_capture_dispatch) {
    // With no dispatcher to take over the guard, it has to be released here or it would stay held.
    state<CaptureInProgress>().release();
    root_log().warn("[{}] open editor failed: {}", tag, "capture commands not linked");
    return;
  }
  // The dispatcher owns the guard from this call on, so a failure is only logged and the guard is
  // not released here.
  if (Status handed = links.after_capture_dispatch(std::move(img)); !handed)
    root_log().warn("[{}] open editor failed: {}", tag, handed.error());
}

}  // namespace

void monitor_capture_over_editor_task(std::uint32_t index) {
  auto mons = snapshot_platform().screen.display.share()->monitors();
  if (!mons.ok()) {
    root_log().warn("[fullscreen] available_monitors: {}", mons.error());
    return;
  }
  // The clamp below computes n - 1, which would wrap around for an empty list.
  if (mons->empty()) {
    root_log().warn("[fullscreen] no monitors detected");
    return;
  }
  std::size_t n = mons->size(), used = index;
  if (index >= n) {
    // An index past the end falls back to the last monitor: index 5 with two monitors uses index
    // 1.
    used = n - 1;
    root_log().warn("[fullscreen] monitor index {} out of range (0..{}) — clamped to {}", index, n, used);
  }
  const auto& m = (*mons)[used];
  auto copy = blocking_copy("fullscreen", m.x, m.y, std::int32_t(m.width), std::int32_t(m.height));
  // A failed copy ends the flow before hand_over, so the editor stays open and the guard is
  // untouched.
  if (!copy) return;
  root_log().info("[fullscreen] captured monitor {} ({}×{} at {},{}) — with editor visible", used, m.width,
                  m.height, m.x, m.y);
  hand_over("fullscreen", std::move(*copy), normalize_scale(m.scale), "fullscreen");
}

void all_monitors_capture_over_editor_task() {
  auto mons = snapshot_platform().screen.display.share()->monitors();
  if (!mons.ok()) {
    root_log().warn("[virtual-screen] available_monitors: {}", mons.error());
    return;
  }
  if (mons->empty()) {
    root_log().warn("[virtual-screen] no monitors detected");
    return;
  }
  // The smallest rectangle around all monitors. One 1920 wide at x = 0 and one 2560 wide at x =
  // -2560 give l = -2560, r = 1920 and a width of 4480.
  const auto [l, t, r, b] = platform::monitors_union(*mons);
  // One image covers monitors that may differ in scale, so the primary monitor's is used for all
  // of it, or 1.0 when no primary is reported.
  double scale = 1.0;
  if (auto p = platform::primary_monitor_index(*mons)) scale = normalize_scale((*mons)[*p].scale);
  // The size is capped in 64 bits before it is narrowed, so a very large union cannot turn
  // negative.
  auto w = std::int32_t(std::min<std::int64_t>(r - l, INT32_MAX));
  auto h = std::int32_t(std::min<std::int64_t>(b - t, INT32_MAX));
  auto copy = blocking_copy("virtual-screen", std::int32_t(l), std::int32_t(t), w, h);
  if (!copy) return;
  root_log().info("[virtual-screen] captured all monitors ({}×{} at {},{}) — with editor visible", w, h, l, t);
  hand_over("virtual-screen", std::move(*copy), scale, "virtual");
}

void start_full_screen_capture(std::uint32_t index) {
  // Read before spawning, so the variant is chosen by the state at the moment of the request and
  // not by what has changed when the task runs.
  bool held = state<CaptureInProgress>().is_held();
  lv::tasks().spawn([held, index] {
    if (held)
      monitor_capture_over_editor_task(index);
    else
      monitor_capture_task(index);
  });
}

void start_virtual_screen_capture() {
  // Same rule as in start_full_screen_capture: the guard's state is captured by value at the time
  // of the call.
  bool held = state<CaptureInProgress>().is_held();
  lv::tasks().spawn([held] {
    if (held)
      all_monitors_capture_over_editor_task();
    else
      all_monitors_capture_task();
  });
}

void activate_video_region_overlay() {
  // Old images are dropped before the refresh starts, so the overlay cannot pick up those of an
  // earlier selection.
  state<JpegCache>().clear();
  spawn_refresh_jpeg_cache();
  if (!activate_overlay_with_recovery(std::string("video"))) {
    root_log().warn("[overlay] video 활성화 실패 — region_selecting 해제 (B-23)");
    // No selection will follow a failed activation, so the recording state must be told to stop
    // selecting or it would remain in that mode.
    if (auto end = capture_links().end_video_region_selection) end();
  } else {
    root_log().info("[overlay] activated (video mode)");
  }
}

void build_window_picker_window(const std::string& url, const std::string& title) {
  root_log().info("[window-picker] building new instance");
  auto ws = snapshot_windows();
  platform::WindowOptions o;
  // open_window_picker looks for this same label to find an existing picker; the two must stay
  // equal for the picker to remain a single window.
  o.label = "window_picker";
  o.url = url;
  o.title = title;
  // 720 x 520 logical pixels, centred by the window runtime on the primary monitor's work
  // area (a panel's rows are not the picker's).
  o.width = 720;
  o.height = 520;
  o.center = true;
  o.resizable = true;
  o.decorations = true;
  o.always_on_top = true;
  o.visible = true;
  o.focused = true;
  // On failure the function returns before the focus request, which needs an existing window.
  if (auto made = ws->create(o); !made) {
    root_log().warn("[window-picker] failed to open: {}", made.error());
    return;
  }
  // The window manager may keep a new window from the focus (the user just used another
  // one); the picker asks for it as the shell's focus request does, retries included.
  ws->focus("window_picker");
  root_log().info("[window-picker] opened");
}

void open_window_picker(PickerMode mode) {
  root_log().info("[window-picker] open requested (mode={})", mode == PickerMode::Image ? "Image" : "Video");
  auto ws = snapshot_windows();
  // An open picker is brought forward as it is: its page and title are not rebuilt for the
  // requested mode.
  if (ws->exists("window_picker")) {
    root_log().info("[window-picker] existing instance — set_focus");
    ws->show("window_picker");
    ws->focus("window_picker");
    return;
  }
  // The page learns the mode from the URL; for=video is added for recording, and its absence means
  // a still image.
  std::string url = mode == PickerMode::Image ? "/?mode=window-picker" : "/?mode=window-picker&for=video";
  std::string title = mode == PickerMode::Image
                          ? native_title("window_picker", "Select a window to capture", "캡처할 창 선택")
                          : native_title("window_picker", "Select a window to record", "녹화할 창 선택");
  // The strings are captured by value because the task can outlive this call.
  lv::tasks().spawn([url, title] { build_window_picker_window(url, title); });
}

void window_picker_over_editor_task() {
  // The editor is cancelled before the picker opens, which also releases the guard it held.
  if (auto cancel = capture_links().cancel_editor) cancel();
  open_window_picker(PickerMode::Image);
}

}  // namespace lv::snapshot
