#include "app/entry_flows.h"

#include <functional>
#include <string_view>
#include <vector>

#include "app/log.h"
#include "core/ui_lang.h"
#include "app/display_fit.h"
#include "app/services.h"
#include "app/states.h"
#include "app/window_helpers.h"
#include "core/log.h"
#include "core/panic.h"

namespace lv::app {

namespace {

void spawn(std::function<void()> f) { services().spawn(std::move(f)); }

// One flow at a time: while a picker shows, it is the flow under way. Every other entry is
// refused and the picker gets the keyboard back (a shortcut's own grab may have taken it);
// `own` is the picker that the entry itself would bring forward.
bool refused_for_picker(const char* tag, const char* own = nullptr) {
  auto* w = windows();
  if (!w) return false;
  for (const char* label : {"window_picker", "scroll_picker"}) {
    if (own && std::string_view(own) == label) continue;
    if (!w->exists(label)) continue;
    L().warn("[{}] blocked — {} 표시 중 (B-12)", tag, label);
    if (w->is_visible(label)) w->focus(label);
    return true;
  }
  return false;
}
}  // namespace

bool picker_flow_busy(const char* tag) { return refused_for_picker(tag); }

bool video_capture_busy() {
  // Each flag is read on its own; the answer may be stale by the time it is used.
  auto& f = flows();
  return f.region_selecting() || f.frame_active();
}

void start_region_capture() {
  if (refused_for_picker("shortcut")) return;
  if (video_capture_busy()) {
    L().warn("[shortcut] 이미지 영역 캡처 blocked — 동영상 캡처 진행 중 (B-12)");
    return;
  }
  auto& guard = capture_in_progress();
  if (guard.is_held()) {
    spawn([] { flows().restart_region_selection(); });
    return;
  }
  if (!guard.try_take()) return;
  // Keys typed from the shortcut on are the overlay's: they wait until it has the focus.
  if (auto* hk = services().hotkeys.get()) hk->hold_keys();
  flows().prewarm_uia_worker();
  auto freeze = [] {
    if (Status frozen = flows().precapture_screen(); !frozen) {
      L().warn("[capture] precapture failed: {}", frozen.error());
      capture_in_progress().release();
      if (auto& post = services().post_main) post([] {
        if (auto* hk = services().hotkeys.get()) hk->release_keys();
      });
      return false;
    }
    return true;
  };
  // On the main thread (shortcut, tray) the copy goes to a task with the activation: it
  // waits for the window manager to take our toasts away and for the windows beneath to
  // repaint, and our own windows repaint on this thread's loop.
  if (lv::is_main_thread()) {
    spawn([freeze] {
      if (freeze()) flows().activate_region_overlay();
    });
    return;
  }
  if (freeze()) spawn([] { flows().activate_region_overlay(); });
}

void start_full_screen_capture(std::uint64_t monitor) {
  if (refused_for_picker("fullscreen")) return;
  if (video_capture_busy()) {
    L().warn("[fullscreen] blocked — 동영상 캡처 진행 중 (B-12)");
    return;
  }
  if (capture_in_progress().is_held())
    spawn([monitor] { flows().capture_monitor_during_selection(monitor); });
  else
    spawn([monitor] { flows().run_full_screen_grab(monitor); });
}

void start_virtual_screen_capture() {
  if (refused_for_picker("shortcut")) return;
  if (video_capture_busy()) {
    L().warn("[shortcut] 전체 화면 캡처 blocked — 동영상 캡처 진행 중 (B-12)");
    return;
  }
  if (capture_in_progress().is_held())
    spawn([] { flows().capture_all_monitors_during_selection(); });
  else
    spawn([] { flows().run_virtual_screen_grab(); });
}

void start_window_capture() {
  if (refused_for_picker("window-picker", "window_picker")) return;
  if (!capture_in_progress().is_held())
    open_window_picker(WindowPickerMode::Image);
  else
    spawn([] { flows().cancel_then_open_window_picker(); });
}

Status start_capture_from_main(const std::string& kind, std::optional<std::uint64_t> monitor) {
  static const char* known[] = {"region", "window", "scroll",
                                "full_screen", "video_region", "video_window",
                                "virtual_screen", "video_fullscreen"};
  bool ok = false;
  for (auto* k : known) ok = ok || kind == k;
  // Checked before the main window is hidden, so a bad request leaves it as it was.
  if (!ok) return err("unknown capture kind: " + kind);
  if (kind == "full_screen" && !monitor) return err("monitor_index required for full_screen");
  if (kind == "video_fullscreen" && !monitor) return err("monitor_index required for video_fullscreen");

  auto& sv = services();
  sv.post_main([] {
    if (auto* w = windows(); w && w->exists("main")) w->hide("main");
  });
  sv.sleep_ms(300);
  // The flow runs on this task; it waits for nothing it starts.
  std::function<void()> flow;
  if (kind == "region") flow = [] { start_region_capture(); };
  else if (kind == "window") flow = [] { open_window_picker(WindowPickerMode::Image); };
  else if (kind == "scroll") flow = [] { open_scroll_picker(); };
  else if (kind == "full_screen") flow = [m = *monitor] { start_full_screen_capture(m); };
  else if (kind == "video_region") flow = [] {
    if (!picker_flow_busy("video-region")) flows().start_video_region();
  };
  else if (kind == "video_window") flow = [] { open_window_picker(WindowPickerMode::Video); };
  else if (kind == "virtual_screen") flow = [] { start_virtual_screen_capture(); };
  else flow = [m = *monitor] {
    if (!picker_flow_busy("video-fullscreen")) flows().start_video_fullscreen(m);
  };
  flow();
  return Status::success();
}

void open_window_picker(WindowPickerMode mode) {
  L().info("[window-picker] open requested (mode={})", mode == WindowPickerMode::Image ? "Image" : "Video");
  if (refused_for_picker("window-picker", "window_picker")) return;
  auto* w = windows();
  if (w && w->exists("window_picker")) {
    L().info("[window-picker] existing instance — set_focus");
    w->show("window_picker");
    w->focus("window_picker");
    return;
  }
  std::string url = mode == WindowPickerMode::Image ? "/?mode=window-picker"
                                                    : "/?mode=window-picker&for=video";
  std::string title = mode == WindowPickerMode::Image
                          ? native_title("window_picker", "Select a window to capture", "캡처할 창 선택")
                          : native_title("window_picker", "Select a window to record", "녹화할 창 선택");
  spawn([url, title] { flows().build_window_picker(url, title); });
}

void open_scroll_picker() {
  auto* w = windows();
  if (w && w->exists("scroll_picker")) {
    flows().prewarm_uia_worker();
    w->show("scroll_picker");
    w->focus("scroll_picker");
    return;
  }
  // The picker is a flow of its own: not over another picker, a capture or a recording.
  if (refused_for_picker("scroll-picker")) return;
  if (video_capture_busy()) {
    L().warn("[scroll-picker] blocked — 동영상 캡처 진행 중 (B-12)");
    return;
  }
  if (capture_in_progress().is_held()) {
    L().warn("[scroll-picker] blocked — 이미지 캡처/편집 진행 중 (B-12)");
    return;
  }
  flows().prewarm_uia_worker();
  OverlayGeometry g = overlay_virtual_geometry();
  spawn([g] { flows().build_scroll_picker(g.x, g.y, g.width, g.height); });
}

}  // namespace lv::app
