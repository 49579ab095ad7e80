/*
 * Runs the window that frames the recorded area. The commands write rectangle, ratio and mode
 * flags into the shared VideoOverlayState, and set_window_region() turns that state into a window
 * region and a layout event for the page. Starting only records the state and posts a watchdog,
 * which checks that the page answers, rebuilds the window if it does not, and makes the first
 * layout. A separate loop can follow a recorded window until the state or its epoch changes.
 * register_frame_state() must come before the commands, which all work on the registered state.
 */
#include "recording/frame/frame.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "commands/records.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "platform/snapshot_services.h"
#include "recording/frame/layout.h"
#include "snapshot/desktop.h"
#include "snapshot/overlay.h"
#include "snapshot/snapshot.h"
#include "snapshot/timing.h"
#include "snapshot/window_list.h"

namespace lv::recording {

namespace {

using namespace std::chrono_literals;

auto& L() {
  static auto& l = log::target("screen_capture_lib::video_overlay");
  return l;
}

// What the frame was given of the core, kept with the run's states beside the frame's state.
struct GivenFrameCore {
  FrameCore core;
};

// Returns a copy, empty when nothing was registered; callers therefore test each function before
// they call it.
FrameCore core() {
  auto given = lv::states().try_get<GivenFrameCore>();
  return given ? given->core : FrameCore{};
}

void trace(const std::string& line) {
  if (auto c = core(); c.trace) c.trace(line);
}

std::shared_ptr<platform::WindowService> ws() { return snapshot::snapshot_windows(); }

// Limits instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
std::int32_t clamp32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The virtual screen's logical top-left, unrounded.
std::pair<double, double> virtual_screen_origin_logical() {
  auto vr = snapshot::virtual_screen_rect();
  double s = snapshot::primary_scale();
  return {vr.x / s, vr.y / s};
}

std::string rect_text(const VideoRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
         std::to_string(r.h);
}

}  // namespace

// Both states are registered together: the frame's own, and the functions the core lends it.
void register_frame_state(FrameCore c) {
  lv::states().emplace<VideoOverlayState>();
  lv::states().emplace<GivenFrameCore>(GivenFrameCore{std::move(c)});
}
VideoOverlayState& frame_state() { return lv::states().get<VideoOverlayState>(); }

// ---- layout ------------------------------------------------------------------------------

Status set_window_region(const VideoRect& rect, bool recording) {
  // Gathers the stored flags, the monitors and the virtual screen, lets lay_out_frame() compute
  // the result, then applies the region, uncloaks the window and informs the page, in that order.
  // A missing window, an unreadable monitor list or a failed layout returns before the window is
  // touched.
  auto w = ws();
  if (!w->exists(kFrameLabel)) return err("vrov_overlay not found");
  auto& st = frame_state();
  LayoutInput in;
  in.rect = rect;
  in.recording = recording;
  in.adjustable = st.adjustable.get();
  // There is no separate mode flag: a stored window handle is what makes this a window recording.
  in.window_mode = st.capture_hwnd.get().has_value();
  auto mons = snapshot::snapshot_platform().screen.display->monitors();
  if (!mons.ok()) return err("available_monitors: " + mons.error());
  in.monitors = std::move(*mons);
  in.primary = platform::primary_monitor_index(in.monitors);
  auto vr = snapshot::virtual_screen_rect();
  in.vx = vr.x;
  in.vy = vr.y;
  in.vw = vr.width;
  in.vh = vr.height;
  in.ratio = st.ratio.get();
  auto laid = lay_out_frame(in);
  if (!laid) return err(laid.error());
  auto& out = *laid;
  st.panel_cut.store(out.panel_cut);
  // A region that cannot be set is only logged, and the page still receives its layout.
  if (!w->set_region(kFrameLabel, out.region))
    L().warn("[video-overlay] set_window_region: {}", "the window region could not be set");
  // A frame that is up comes out of its cloak with its region already in place.
  if (st.active.get()) w->set_cloaked(kFrameLabel, false);
  w->emit_all("video-layout", commands::to_json(out.layout));
  return Status::success();
}

Result<VideoRect> window_logical_rect(std::int64_t hwnd) {
  platform::Rect r;
  // The core's own measurement is preferred when it was given; otherwise the box comes from the
  // window list.
  if (auto c = core(); c.window_capture_rect) {
    auto got = c.window_capture_rect(hwnd);
    if (!got) return err(got.error());
    r = *got;
  } else {
    auto box = snapshot::listed_window_box(hwnd);
    if (!box) return err("GetWindowRect: no such window");
    r = {box->left, box->top, clamp32(box->width()), clamp32(box->height())};
    // Checked after narrowing to 32 bits, so an empty box from the list is refused before it can
    // become a frame.
    if (r.w <= 0 || r.h <= 0) return err("E_RECORD_WINDOW_ZERO");
  }
  double s = snapshot::primary_scale();
  return VideoRect{to_logical(r.x, s), to_logical(r.y, s), to_logical(r.w, s), to_logical(r.h, s)};
}

// ---- commands ----------------------------------------------------------------------------

void start_video_overlay(const VideoRect& received, const std::optional<VideoRatio>& ratio) {
  trace("start_video_overlay rect=(" + rect_text(received) + ")");
  // The received position is relative to the virtual screen, so its origin is added. With that
  // screen starting at -1920 and a scale of 1.5 the origin is -1280, and a received x of 100
  // becomes -1180. The sum is made in 64 bits and then limited.
  auto [ox, oy] = virtual_screen_origin_logical();
  // NaN becomes 0 and large values are limited first, because converting a double that does not
  // fit the integer type is undefined.
  auto whole = [](double v) { return std::isnan(v) ? 0 : std::int64_t(std::clamp(std::round(v), -4e9, 4e9)); };
  VideoRect r = received;
  r.x = clamp32(std::int64_t(received.x) + clamp32(whole(ox)));
  r.y = clamp32(std::int64_t(received.y) + clamp32(whole(oy)));
  auto w = ws();
  if (w->exists("preview_window")) w->hide("preview_window");
  // The selection overlays stay alive but are made invisible and let clicks through, so they
  // neither cover the frame nor catch its input.
  for (const auto& l : snapshot::overlay_windows()) {
    w->set_cloaked(l, true);
    w->set_click_through(l, true);
  }
  auto& st = frame_state();
  // All of the state is written before the watchdog is posted. The watchdog reads it from another
  // thread and would give up if it found the frame inactive.
  st.rect.set(r);
  st.ratio.set(ratio);
  st.active.set(true);
  st.recording.set(false);
  st.region_selecting.set(false);
  st.adjustable.set(true);
  // A region follows no window. Clearing the handle also ends a tracker still running from an
  // earlier window recording.
  st.capture_hwnd.set(std::nullopt);
  spawn_video_overlay_watchdog(r);
  L().info("[video-overlay] start rect=({})", rect_text(r));
}

void stop_video_overlay() {
  trace("stop_video_overlay");
  auto c = core();
  // A running recording is stopped first, while the window and the stored rectangle still exist.
  if (c.recording_running && c.recording_running()) {
    trace("stop_video_overlay: status==Recording → auto stop");
    if (c.stop_inner) c.stop_inner();
  }
  if (auto w = ws(); w->exists(kFrameLabel)) {
    // Nothing shown, nothing clickable: cloaked the way that keeps the page running.
    w->set_region(kFrameLabel, {});
    w->set_click_through(kFrameLabel, true);
    w->set_cloaked(kFrameLabel, true);
  }
  auto& st = frame_state();
  st.rect.set(std::nullopt);
  st.active.set(false);
  st.recording.set(false);
  st.region_selecting.set(false);
  st.capture_hwnd.set(std::nullopt);
  // Ends the tracker even if the same window is chosen again while it sleeps: handle and active
  // flag would match once more, but the epoch would not.
  st.tracker_epoch.fetch_add(1);
  L().info("[video-overlay] stop");
}

std::optional<VideoRect> get_video_overlay_rect() { return frame_state().rect.get(); }

Status request_overlay_layout() {
  auto& st = frame_state();
  auto r = st.rect.get();
  bool recording = st.recording.get();
  // Without a rectangle there is nothing to lay out, and that counts as success. A ratio can
  // therefore be set before the frame is up.
  if (!r) return Status::success();
  return set_window_region(*r, recording);
}

Status video_overlay_set_ratio(const std::optional<VideoRatio>& ratio) {
  trace("video_overlay_set_ratio ratio=" +
        (ratio ? "Some(VideoRatio { rw: " + std::to_string(ratio->rw) + ", rh: " + std::to_string(ratio->rh) + " })"
               : std::string("None")));
  frame_state().ratio.set(ratio);
  return request_overlay_layout();
}

// Dragging and resizing are for a frame that is up, was started from a region and is not
// recording.
bool video_overlay_adjustable() {
  auto& st = frame_state();
  bool active = st.active.get();
  bool adjustable = st.adjustable.get();
  bool recording = st.recording.get();
  return active && adjustable && !recording;
}

Status video_overlay_update_rect(const VideoRect& rect) {
  auto& st = frame_state();
  // Stored before the layout, so the new rectangle stays in the state even when laying it out
  // fails.
  st.rect.set(rect);
  bool recording = st.recording.get();
  auto t0 = std::chrono::steady_clock::now();
  if (Status laid = set_window_region(rect, recording); !laid) return laid;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Runs for each step of a drag, so only a slow step, above 8 ms, is logged.
  if (ms > 8) L().info("[perf-overlay] update_overlay {}ms (영역 이동 1틱, 단일 창 region+emit)", ms);
  return Status::success();
}

// The flag is stored first, then the window is laid out for the new mode, and the page is told
// last. A failed layout returns before that event, though the stored flag has already changed.
Status video_overlay_set_recording(bool recording) {
  trace(std::string("video_overlay_set_recording recording=") + (recording ? "true" : "false"));
  auto& st = frame_state();
  st.recording.set(recording);
  // A press on Start gave the panel the keyboard: the recording's typing belongs to the
  // program the user came from.
  if (recording)
    if (auto w = ws(); w->exists(kFrameLabel)) w->give_back_focus(kFrameLabel);
  if (auto r = st.rect.get())
    if (Status laid = set_window_region(*r, recording); !laid) return laid;
  ws()->emit_all("video-recording-state", recording ? "true" : "false");
  L().info("[video-overlay] recording={}", recording);
  return Status::success();
}

// Lays the window out for the given mode without changing the stored flag or telling the page. A
// later request_overlay_layout() goes by the stored flag again, so this holds only until the next
// layout.
Status video_overlay_lay_out_for_recording(bool recording) {
  if (auto r = frame_state().rect.get()) return set_window_region(*r, recording);
  return Status::success();
}

void vrov_alive() { frame_state().alive.store(true); }

// ---- window, watchdog, tracker -----------------------------------------------------------

void build_video_overlay_window() {
  // Builds the window without letting it appear. If creation fails it just returns, and
  // watch_video_overlay() notices because the label still does not exist.
  auto w = ws();
  std::string warning;
  const auto g = platform::overlay_virtual_geometry(snapshot::snapshot_platform().screen.display->monitors(), &warning);
  if (!warning.empty()) log::target("screen_capture_lib").warn("{}", warning);
  const double s = snapshot::primary_scale();
  platform::WindowOptions o = platform::floating_window(
      kFrameLabel, "/?mode=video_overlay", platform::scaled_rect(g.x, g.y, g.width, g.height, s));
  // Created hidden so that click-through, capture exclusion, the empty region and the cloak are in
  // place before show() is called. The first layout of an active frame lifts the cloak.
  o.visible = false;
  o.popup = true;
  if (auto made = w->create(o); !made) {
    L().warn("[video-overlay] build failed: {}", made.error());
    return;
  }
  w->set_click_through(kFrameLabel, true);
  // A failed exclusion is logged and the window is kept.
  if (auto c = core(); c.exclude_from_capture)
    if (auto excluded = c.exclude_from_capture(kFrameLabel); !excluded)
      L().warn("[video-overlay] exclude_from_capture: {}", excluded.error());
  snapshot::pin_webview_raster_scale_detached(kFrameLabel, snapshot::virtual_screen_rect(), s);
  // No region yet: cloaked, since a window drawn nowhere would stop its page.
  w->set_region(kFrameLabel, {});
  w->set_cloaked(kFrameLabel, true);
  w->show(kFrameLabel);
  L().info("[video-overlay] built ({}×{} at {},{})", platform::shortest_double(g.width),
           platform::shortest_double(g.height), platform::shortest_double(g.x),
           platform::shortest_double(g.y));
}

void spawn_video_overlay_watchdog(const VideoRect& rect) {
  if (auto w = ws(); w->exists("main")) w->hide("main");
  // It waits for the main thread (up to seconds): not on the worker pool.
  lv::tasks().blocking().post([rect] { run_guarded("video overlay watchdog", [&] { watch_video_overlay(rect); }); });
}

// Returns whether the page answered in time. The patient form, for a newly built page, waits up to
// 4 s; the quick form waits 600 ms, which is twelve checks 50 ms apart.
bool ping_video_overlay(bool patient) {
  auto& st = frame_state();
  // Cleared before the script is sent, otherwise an answer to an earlier ping would count for this
  // one.
  st.alive.store(false);
  auto w = ws();
  if (w->exists(kFrameLabel)) w->eval(kFrameLabel, kPingScript);
  const int limit = patient ? 4000 : 600;
  for (int elapsed = 0;;) {
    snapshot::sleep_for(50ms);
    elapsed += 50;
    if (st.alive.load()) return true;
    // A page whose web process ended or hangs cannot answer: no point waiting for it.
    if (!patient && w && w->exists(kFrameLabel) && !w->page_responsive(kFrameLabel)) return false;
    // A page that is still loading may miss the first script, so the patient form sends it again
    // after each pause.
    if (patient && w && w->exists(kFrameLabel)) w->eval(kFrameLabel, kPingScript);
    if (elapsed >= limit) return false;
  }
}

// Makes sure there is a living page, then shows the frame. A missing window is built, a silent one
// is closed and built again, and one that answers is used as it is. After a rebuild the result of
// the ping is not checked; only the window's existence decides whether to go on.
void watch_video_overlay(const VideoRect& rect) {
  auto w = ws();
  if (!w->exists(kFrameLabel)) {
    L().warn("[video-overlay] 창 소멸 감지 — 재생성");
    build_video_overlay_window();
    ping_video_overlay(true);
  } else if (!ping_video_overlay(false)) {
    L().warn("[video-overlay] webview 무응답(멈춤) 감지 — 파괴 후 재생성");
    if (w->exists(kFrameLabel)) w->close(kFrameLabel);
    // The destruction travels the main thread's queue before the build does; the label is
    // free once it has been handled.
    for (int waited = 0; w->exists(kFrameLabel) && waited < 3000; waited += 50) snapshot::sleep_for(50ms);
    build_video_overlay_window();
    ping_video_overlay(true);
  }
  // Still missing here means the build failed, and there is nothing to show.
  if (!w->exists(kFrameLabel)) {
    L().warn("[video-overlay] vrov 확보 실패 (show)");
    return;
  }
  // The page may have taken seconds (a rebuild waits up to 4 s): what happened meanwhile
  // holds. A frame stopped since stays down and unfocused; one whose recording began is laid
  // out for the recording (its panel out of the recorded pixels), and a rebuilt page learns
  // that it records.
  auto& st = frame_state();
  if (!st.active.get()) return;
  snapshot::apply_overlay_dpi(kFrameLabel, snapshot::virtual_screen_rect(), snapshot::primary_scale());
  // Not focused: what the user types goes on reaching the program they type into; a press on
  // the panel gives it the keyboard.
  w->set_click_through(kFrameLabel, false);
  w->eval(kFrameLabel, kWakeScript);
  const bool recording = st.recording.get();
  // The stored rectangle wins over the one passed in, since it may have changed during the wait.
  // The passed one serves only if a stop has just cleared it. This call also lifts the cloak when
  // the frame is active.
  if (Status laid = set_window_region(st.rect.get().value_or(rect), recording); !laid)
    L().warn("[video-overlay] initial update: {}", laid.error());
  if (recording) w->emit_all("video-recording-state", "true");
}

// Follows a window by polling its rectangle about every 16 ms. It blocks its thread until the
// frame goes down, another window is followed or the epoch moves on, so it needs a thread that can
// be held that long.
void track_recorded_window(std::int64_t hwnd, std::uint64_t epoch) {
  auto& st = frame_state();
  std::optional<VideoRect> last;
  bool locked = false;
  std::int32_t lock_w = 0, lock_h = 0;  // the size held while recording
  for (;;) {
    snapshot::sleep_for(16ms);
    bool active = st.active.get();
    auto followed = st.capture_hwnd.get();
    // Checked right after each sleep, before the window is measured, so a stopped tracker does not
    // write an old rectangle over newer state.
    if (!active || followed != hwnd || st.tracker_epoch.load() != epoch) {
      log::target("screen_capture_lib::video_overlay")
          .info("[window-tracker] stopped (hwnd 0x{:x} epoch {})", static_cast<std::uint64_t>(hwnd), epoch);
      return;
    }
    bool recording = st.recording.get();
    auto got = window_logical_rect(hwnd);
    // A failed measurement skips this round and leaves the frame where it was. The loop tries
    // again until the state tells it to end.
    if (!got) continue;
    VideoRect* r = &got.value();
    // The size is frozen at the first measurement made while recording. If that is 800 by 600 and
    // the window later grows to 1000 by 700 at x = 50, the frame moves to 50 but stays 800 by 600.
    // When recording ends the lock is lifted and the real size is followed again.
    if (!recording) {
      locked = false;
    } else if (locked) {
      r->w = lock_w;
      r->h = lock_h;
    } else {
      locked = true;
      lock_w = r->w;
      lock_h = r->h;
    }
    // Compared after the size lock, so resizing a recorded window without moving its top-left
    // corner causes no new layout. A change of the recording flag alone causes none here either;
    // video_overlay_set_recording() makes that one itself.
    if (!last || !(*last == *r)) {
      st.rect.set(*r);
      if (Status laid = set_window_region(*r, recording); !laid) L().warn("[window-tracker] update: {}", laid.error());
      last = *r;
    }
  }
}

}  // namespace lv::recording
