// The scrolling capture over the program's real areas: its commands bound, its windows (the scroll
// picker and the progress panel) built through the window service.
#include "scroll_capture/assembly.h"

#include "commands/dispatch.h"
#include "core/log.h"
#include "core/ui_lang.h"
#include "core/panic.h"
#include "core/task_runtime.h"
#include "core/uuid.h"
#include "platform/snapshot_services.h"
#include "scroll_capture/command.h"
#include "scroll_capture/hit_test.h"
#include "scroll_capture/log.h"
#include "snapshot/desktop.h"
#include "snapshot/element_worker.h"
#include "snapshot/overlay.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"

namespace lv::scroll {
namespace {

constexpr std::chrono::milliseconds kPageAreaWait{1500};

// Hides and closes a picker window, when it is open.
void close_picker_window(const std::string& label) {
  auto ws = snapshot::snapshot_windows();
  if (!ws->exists(label)) return;
  ws->hide(label);
  ws->close(label);
}

CaptureOutcome run_real_capture(platform::WindowId hwnd, std::optional<FrameRect> region, bool trim,
                                std::function<void()> show_panel) {
  auto desk = platform::open_scroll_desktop();
  if (!desk) {
    L().warn("[scroll] WGC start 실패: {}", "cannot open the X display");
    return err(kWgcFail);
  }
  LoopHooks hooks;
  hooks.sleep = [](std::chrono::milliseconds d) { TaskRuntime::sleep_for(d); };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  hooks.page_area = [hwnd](std::int32_t x, std::int32_t y) -> std::optional<platform::PixelRect> {
    auto w = snapshot::snapshot_platform().windows.others->window(hwnd);
    if (!w) return std::nullopt;
    platform::ElementTarget target{hwnd, w->pid, platform::scroll_window_bounds(hwnd).value_or(w->frame)};
    // Asked once or twice a capture, not at every move of the pointer: a browser's large tree
    // on a loaded machine is given the time it needs.
    auto area = snapshot::request_uia_worker(snapshot::UiaQueryKind::Scroll, target, x, y, kPageAreaWait);
    if (!area || area->empty()) return std::nullopt;
    return area->front();
  };
  hooks.progress = [](std::uint32_t n) {
    snapshot::snapshot_windows()->emit_all("scroll-progress", std::to_string(n));
  };
  hooks.close_picker = [] { close_picker_window("scroll_picker"); };
  hooks.show_panel = std::move(show_panel);
  return run_scroll_capture(*desk, hooks, hwnd, region, trim);
}

}  // namespace

void show_scroll_progress(long long hwnd) {
  auto ws = snapshot::snapshot_windows();
  if (ws->exists("scroll_progress")) return;
  auto b = platform::scroll_window_bounds(hwnd).value_or(platform::PixelRect{});
  auto cx = std::int32_t((std::int64_t(b.left) + b.right) / 2), cy = std::int32_t((std::int64_t(b.top) + b.bottom) / 2);
  double s = usable_scale(snapshot::primary_scale());
  PanelPlace p = progress_panel_place(snapshot::snapshot_platform().screen.display->monitors(), cx, cy, s);
  // Override-redirect: the window manager never gives it the focus the target holds.
  auto o = platform::floating_window("scroll_progress", "/?mode=scroll-progress", platform::scaled_rect(p.x, p.y, 250, 60, s));
  o.title = "스크롤 캡처 중";
  o.visible = true;
  o.popup = true;
  if (auto made = ws->create(o); !made) {
    L().warn("[scroll] 진행 패널 생성 실패: {}", made.error());
    return;
  }
  L().info("[scroll] 진행 패널 표시");
}

void close_scroll_progress() {
  auto ws = snapshot::snapshot_windows();
  if (ws->exists("scroll_progress")) ws->close("scroll_progress");
}

void build_scroll_picker_window(double x, double y, double w, double h) {
  auto& root = lv::log::target("screen_capture_lib");
  auto ws = snapshot::snapshot_windows();
  snapshot::ScreenRect vr = snapshot::virtual_screen_rect();
  double s = usable_scale(snapshot::primary_scale());
  platform::WindowOptions o;
  o.label = "scroll_picker";
  o.url = "/?mode=scroll-picker";
  o.title = native_title("scroll_picker", "Select a window to scroll-capture", "스크롤 캡처할 창 선택");
  o.bounds = platform::Rect{vr.x, vr.y, vr.width, vr.height};
  o.decorations = false;
  o.resizable = false;
  o.always_on_top = true;
  o.visible = false;
  o.transparent = true;
  o.skip_taskbar = true;
  o.focused = true;
  if (auto made = ws->create(o); !made) {
    root.warn("[scroll-picker] failed to open: {}", made.error());
    return;
  }
  snapshot::apply_overlay_dpi("scroll_picker", vr, s);
  // A transparent window shows black without a compositing manager: the frozen screen goes
  // beneath the page, as beneath the capture overlay's.
  if (Status frozen = snapshot::precapture_screen(); !frozen) {
    root.warn("[scroll-picker] precapture failed: {}", frozen.error());
  } else {
    snapshot::state<snapshot::JpegCache>().clear();  // it showed the snapshot before this one
    auto snap = snapshot::state<snapshot::SnapshotState>().current();
    if (snap && snap->backdrop)
      ws->set_backdrop("scroll_picker", snap->backdrop, int(snap->width()), int(snap->height()));
  }
  ws->show("scroll_picker");
  ws->focus("scroll_picker");
  root.info("[scroll-picker] overlay opened {}x{}@({},{})", w, h, x, y);
}

void install_scroll_capture(capture::Services out) {
  auto sv = std::make_shared<ScrollServices>();
  sv->out = std::move(out);
  sv->video_capture_busy = sv->out.video_capture_busy;
  sv->virtual_origin = [] {
    auto r = snapshot::virtual_screen_rect();
    return std::pair<std::int32_t, std::int32_t>(r.x, r.y);
  };
  sv->primary_scale = [] { return snapshot::primary_scale(); };
  sv->window_bounds = [](platform::WindowId w) { return platform::scroll_window_bounds(w); };
  sv->show_progress = [](platform::WindowId w) { show_scroll_progress(w); };
  sv->close_progress = [] { close_scroll_progress(); };
  sv->run_capture = run_real_capture;
  sv->block_on = [](std::function<void()> f) { tasks().block_on(std::move(f)); };
  sv->spawn = [](std::function<void()> f) { tasks().spawn([f] { run_guarded("scroll toast", f); }); };
  sv->spawn_blocking = [](std::function<void()> f) {
    (void)tasks().spawn_blocking([f] { run_guarded("scroll filing", f); });
  };
  sv->new_uuid = [] { return uuid_v4(); };

  commands::bind("start_scroll_capture", [sv](commands::Call& c) {
    // The picker that asked goes now, whatever the outcome: its page cannot close its own
    // window first, since the window's going could take the call with it before it came.
    if (c.window_label() == "scroll_picker" || c.window_label() == "window_picker")
      close_picker_window(c.window_label());
    Status done = start_scroll_capture(*sv, c.state<CaptureInProgress>("guard"), c.i64("hwnd"),
                                       c.opt_record<commands::ScrollRegion>("region"), c.opt_flag("autoTrim"));
    return done ? commands::Answer::null() : commands::Answer::error(done.error());
  });
  commands::bind("window_under_cursor",
                 [](commands::Call&) { return commands::Answer::json(commands::to_json(window_under_cursor())); });
}

}  // namespace lv::scroll
