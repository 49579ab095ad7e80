#include "snapshot/overlay.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>

#include "snapshot/desktop.h"
#include "commands/json_write.h"
#include "core/task_runtime.h"
#include "platform/snapshot_services.h"
#include "platform/windows.h"
#include "snapshot/log_targets.h"
#include "snapshot/regions.h"
#include "snapshot/timing.h"

namespace lv::snapshot {
namespace {

using namespace std::chrono_literals;

auto& dpi_log() {
  static auto& l = lv::log::target("screen_capture_lib::overlay_dpi");
  return l;
}

std::atomic<std::uint64_t> g_next_session{1};

// The page's dim over the snapshot (its mask colour #0009: 0x99 of black). The window shows
// the snapshot under the same dim in the page's place until the page paints the snapshot.
constexpr double kOverlayDim = 153.0 / 255.0;
// The session whose activation holds the overlay's page (0: none).
std::atomic<std::uint64_t> g_held_session{0};

std::mutex g_zoom_m;
std::map<std::string, double> g_zoom;  // the zoom last pinned per window

}  // namespace

bool is_overlay_label(const std::string& label) {
  return label == kOverlayLabel || label.rfind("overlay_disp_", 0) == 0;
}

std::vector<std::string> overlay_windows() {
  std::vector<std::string> out;
  auto ws = snapshot_windows();
  for (auto& l : ws->labels())
    if (is_overlay_label(l)) out.push_back(l);
  return out;
}

void overlay_ready(const std::string& caller) {
  if (caller == kOverlayLabel) state<OverlayReady>().flag.store(true);
  state<OverlayPanesReady>().labels.lock()->insert(caller);
  notify_answer();
  capture_log().info("[overlay] ready 신호 수신 (JS 마운트 완료: {})", caller);
}

void overlay_alive() {
  state<OverlayAlive>().flag.store(true);
  notify_answer();
}

void overlay_frame_ready(const std::string& caller, std::uint64_t session_id) {
  if (caller != kOverlayLabel || session_id == 0) return;
  state<OverlayFrameReady>().session.store(session_id);
  notify_answer();
  // The page has painted this session's snapshot itself: its frames may show from now on.
  std::uint64_t held = session_id;
  if (g_held_session.compare_exchange_strong(held, 0))
    snapshot_windows()->release_page(kOverlayLabel);
}

void set_overlay_aot(bool on) {
  auto ws = snapshot_windows();
  for (auto& l : overlay_windows()) ws->set_always_on_top(l, on);
}

void cloak_overlay_windows() {
  auto ws = snapshot_windows();
  for (auto& l : overlay_windows()) ws->set_cloaked(l, true);
}

void clear_overlay_panes_ready() { state<OverlayPanesReady>().labels.lock()->clear(); }

std::uint64_t next_overlay_session() { return g_next_session.fetch_add(1); }

std::string overlay_activation_script(const std::optional<std::string>& kind, std::uint64_t session,
                                      bool backdrop) {
  return "window.__overlayActivate && window.__overlayActivate(" +
         (kind ? lv::json::quote(*kind) : std::string("undefined")) + ", undefined, " +
         std::to_string(session) + (backdrop ? ", true)" : ")");
}

DisplayFingerprint current_display_fingerprint() {
  DisplayFingerprint f;
  auto mons = snapshot_platform().screen.display.share()->monitors();
  if (!mons.ok() || mons->empty()) return f;
  auto vr = virtual_screen_rect();
  f.x = vr.x;
  f.y = vr.y;
  f.width = std::uint32_t(vr.width);
  f.height = std::uint32_t(vr.height);
  f.count = mons->size();
  for (auto& m : *mons) {
    double p = std::round(m.scale * 1000.0);  // halves away from zero
    if (p > 0) f.scale_milli += std::uint64_t(p);  // a negative or NaN scale counts as 0
  }
  return f;
}

bool display_fingerprint_changed(const DisplayFingerprint& now) {
  if (now.count == 0) return false;
  auto recorded = state<OverlayFingerprint>().value.get();
  return recorded && !(*recorded == now);
}

double normalize_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

OverlayGeometry overlay_geometry_from_snapshot() {
  auto snap = state<SnapshotState>().current();
  std::uint32_t w = snap ? snap->width() : 0, h = snap ? snap->height() : 0;
  if (snap && w >= 1 && w <= 32767 && h >= 1 && h <= 32767)
    return {ScreenRect{snap->x, snap->y, std::int32_t(w), std::int32_t(h)}, normalize_scale(snap->scale)};
  root_log().warn("[overlay] 스냅샷 기하 비정상({}×{}) — 라이브 가상화면 폴백", w, h);
  return {virtual_screen_rect(), primary_scale()};
}

void pin_overlay_window(const std::string& label, const ScreenRect& target, double scale) {
  auto ws = snapshot_windows();
  scale = normalize_scale(scale);
  if (ws->native_id(label) == 0) {
    dpi_log().warn("[overlay-dpi] {}: hwnd 조회 실패 — {}", label, "no native window");
    return;
  }
  platform::Rect want{target.x, target.y, target.width, target.height};
  platform::Rect cur = ws->bounds(label).value_or(platform::Rect{});
  if (!(cur == want)) {
    if (!ws->set_bounds(label, want))
      dpi_log().warn("[overlay-dpi] {}: SetWindowPos 실패 — {}", label, "window not found");
    else
      dpi_log().info("[overlay-dpi] {}: 창 ({},{} {}×{}) → ({},{} {}×{})", label, cur.x, cur.y, cur.w,
                     cur.h, want.x, want.y, want.w, want.h);
  }
  // The page must render at exactly the snapshot's scale; devicePixelRatio is GDK's integer
  // scale, so the zoom makes up the rest (1.0 when they agree) and never drifts.
  double zoom = scale / double(snapshot_platform().screen.scale->window_scale());
  double old = 1.0;
  {
    std::lock_guard<std::mutex> l(g_zoom_m);
    auto it = g_zoom.find(label);
    if (it != g_zoom.end()) old = it->second;
    if (it != g_zoom.end() && std::fabs(it->second - zoom) <= 1e-6) return;
    g_zoom[label] = zoom;
  }
  if (!ws->set_zoom(label, zoom))
    dpi_log().warn("[overlay-dpi] {}: 렌더 배율 고정 실패 — {}", label, "zoom not supported");
  else if (std::fabs(old - zoom) > 1e-6)
    dpi_log().info("[overlay-dpi] {}: 렌더 배율 {} → {}", label, old, zoom);
}

void apply_overlay_dpi(const std::string& label, const ScreenRect& target, double scale) {
  auto fut = lv::tasks().spawn_blocking([label, target, scale] { pin_overlay_window(label, target, scale); });
  if (fut.wait_for(1s) != std::future_status::ready)
    dpi_log().warn("[overlay-dpi] {}: 고정 완료 대기 1초 초과", label);
}

void pin_webview_raster_scale_detached(const std::string& label, const ScreenRect& target, double scale) {
  pin_overlay_window(label, target, scale);
}

void prewarm_overlay_window() {
  auto ws = snapshot_windows();
  std::string warning;
  const auto g = platform::overlay_virtual_geometry(snapshot_platform().screen.display.share()->monitors(), &warning);
  if (!warning.empty()) root_log().warn("{}", warning);
  ScreenRect vr = virtual_screen_rect();
  // The window service places in physical pixels; the geometry is logical.
  platform::WindowOptions o = platform::floating_window(
      kOverlayLabel, "/?mode=overlay", platform::scaled_rect(g.x, g.y, g.width, g.height, primary_scale()));
  o.visible = false;
  o.popup = true;
  if (auto made = ws->create(o); !made) {
    root_log().warn("[overlay] pre-warm failed: {}", made.error());
    return;
  }
  {
    std::lock_guard<std::mutex> l(g_zoom_m);
    g_zoom.erase(kOverlayLabel);  // a new web view starts at zoom 1.0
  }
  ws->set_click_through(kOverlayLabel, true);
  pin_webview_raster_scale_detached(kOverlayLabel, vr, primary_scale());
  ws->set_cloaked(kOverlayLabel, true);
  ws->show(kOverlayLabel);
  if (auto icon = snapshot_links().window_icon) icon(kOverlayLabel);
  state<OverlayFingerprint>().value.set(current_display_fingerprint());
  root_log().info("[overlay] pre-warmed ({}×{} at {},{})", platform::shortest_double(g.width),
                  platform::shortest_double(g.height), platform::shortest_double(g.x),
                  platform::shortest_double(g.y));
}

void reveal_overlay_window(const std::string& label) {
  auto g = overlay_geometry_from_snapshot();
  apply_overlay_dpi(label, g.rect, g.scale);
  auto ws = snapshot_windows();
  ws->set_cloaked(label, false);
  ws->set_click_through(label, false);
}

namespace {

bool wait_overlay_ready() {
  auto& ready = state<OverlayReady>().flag;
  if (ready.load()) return true;
  const auto t0 = std::chrono::steady_clock::now();
  if (!wait_for_answer([&] { return ready.load(); }, 5000ms, 50ms)) return false;
  root_log().info("[overlay] 콜드 ready 대기 완료 ({}ms)",
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

// The page's answers wake these waits as they come: each is on the road from the shortcut
// to the overlay on screen.
bool wait_overlay_alive(int limit_ms) {
  auto& alive = state<OverlayAlive>().flag;
  return wait_for_answer([&] { return alive.load(); }, std::chrono::milliseconds(limit_ms), 1ms);
}

bool wait_overlay_frame(std::uint64_t session, int limit_ms) {
  auto& frame = state<OverlayFrameReady>().session;
  return wait_for_answer([&] { return session != 0 && frame.load() == session; },
                         std::chrono::milliseconds(limit_ms), 1ms);
}

// The snapshot's copy on the display server goes beneath the page before it activates, so the
// page neither loads nor paints the picture for its first frame. True when the window shows it.
bool show_backdrop(platform::WindowService& ws) {
  auto snap = state<SnapshotState>().current();
  const unsigned long pixmap = snap ? snap->backdrop : 0;
  const bool shown =
      ws.set_backdrop(kOverlayLabel, pixmap, snap ? int(snap->width()) : 0, snap ? int(snap->height()) : 0).ok();
  return shown && pixmap != 0;
}

// True when the window shows this snapshot, dimmed, in place of the page until the page
// has painted it: the window may then be revealed at once, and nothing the page drew for an
// earlier capture (or at its cold start) is ever seen.
bool send_activation(const std::optional<std::string>& kind, std::uint64_t session) {
  state<OverlayAlive>().flag.store(false);
  state<OverlayFrameReady>().session.store(0);
  g_held_session.store(0);
  auto ws = snapshot_windows();
  const bool backdrop = show_backdrop(*ws);
  const bool held = backdrop && ws->hold_page(kOverlayLabel, kOverlayDim);
  if (held) g_held_session.store(session);
  ws->eval(kOverlayLabel, overlay_activation_script(kind, session, backdrop));
  return held;
}

bool exists(const char* label) {
  return snapshot_windows()->exists(label);
}

void request_destroy(const std::string& label) {
  snapshot_windows()->close(label);
}

void focus_overlay() {
  snapshot_windows()->focus(kOverlayLabel);
}

// While the page cannot take this capture yet (it is still loading, as right after start),
// the window comes on screen at once with this capture's snapshot, dimmed, in the page's
// place: the user sees what they froze without waiting for the page, which takes over once
// it has painted the snapshot itself. True when the window is on screen so.
bool reveal_before_page_ready() {
  auto ws = snapshot_windows();
  if (!show_backdrop(*ws) || !ws->hold_page(kOverlayLabel, kOverlayDim)) return false;
  reveal_overlay_window(kOverlayLabel);
  focus_overlay();
  root_log().info("[overlay] 페이지 준비 전 스냅샷으로 먼저 표시");
  return true;
}

}  // namespace

bool activate_overlay_with_recovery(const std::optional<std::string>& kind) {
  const std::uint64_t session = next_overlay_session();

  bool flag = state<OverlayNeedsReset>().flag.exchange(false);
  if (flag || display_fingerprint_changed(current_display_fingerprint())) {
    auto windows = overlay_windows();
    if (!windows.empty()) {
      root_log().info("[overlay] 디스플레이 변경 감지(flag={}) — 오버레이 {}개 재생성(compositor 리셋)",
                      flag, windows.size());
      clear_overlay_panes_ready();
      for (auto& l : windows) request_destroy(l);
      int waited = 0;
      while (!overlay_windows().empty() && waited < 3000) {
        sleep_for(50ms);
        waited += 50;
      }
    }
  }

  bool recreate = false;
  if (!exists(kOverlayLabel)) {
    root_log().warn("[overlay] 창 소멸 감지 — 재생성 (B-23)");
    recreate = true;
  } else {
    bool ok = false;
    if (!state<OverlayReady>().flag.load()) reveal_before_page_ready();
    if (!wait_overlay_ready()) {
      root_log().warn("[overlay] ready 대기 타임아웃 — 마운트 불능 판정, 파괴 후 재생성 (B-13→B-23)");
    } else {
      const bool held = send_activation(kind, session);
      if (!wait_overlay_alive(800)) {
        root_log().warn("[overlay] 활성화 ack 없음 — webview 사망/멈춤 판정, 파괴 후 재생성 (B-23)");
      } else if (!held && !wait_overlay_frame(session, 10000)) {
        root_log().warn("[overlay] 스냅샷 렌더 ack 없음(session={}) — cloak 유지, 재생성 후 재시도", session);
      } else {
        ok = true;
      }
    }
    if (ok) {
      reveal_overlay_window(kOverlayLabel);
      focus_overlay();
      return true;
    }
    // Destroy the dead window and wait for it to go (off screen first, should it be on).
    cloak_overlay_windows();
    request_destroy(kOverlayLabel);
    int waited = 0;
    while (exists(kOverlayLabel) && waited < 3000) {
      sleep_for(50ms);
      waited += 50;
    }
    if (exists(kOverlayLabel)) {
      root_log().warn("[overlay] 죽은 창 destroy 미완료(3s) — 재생성 보류 (B-23)");
      return false;
    }
    recreate = true;
  }

  if (recreate) {
    state<OverlayReady>().flag.store(false);
    prewarm_overlay_window();
  }
  if (!state<OverlayReady>().flag.load() && exists(kOverlayLabel)) reveal_before_page_ready();
  if (!wait_overlay_ready()) {
    root_log().warn("[overlay] 재생성 후에도 ready 타임아웃 — 활성화 포기 (B-23)");
    return false;
  }
  if (!exists(kOverlayLabel)) return false;
  const bool held = send_activation(kind, session);
  if (!wait_overlay_alive(2000)) {
    root_log().warn("[overlay] 재생성 후에도 활성화 ack 없음 — 포기 (B-23)");
    return false;
  }
  if (!held && !wait_overlay_frame(session, 10000)) {
    root_log().warn("[overlay] 재생성 후에도 스냅샷 렌더 ack 없음 — cloak 유지, 활성화 포기");
    return false;
  }
  reveal_overlay_window(kOverlayLabel);
  focus_overlay();
  root_log().info("[overlay] 재생성 후 활성화 성공 (B-23 자동복구)");
  return true;
}

void activate_region_overlay() {
  state<JpegCache>().clear();
  spawn_refresh_jpeg_cache();
  if (!activate_overlay_with_recovery(std::nullopt)) {
    root_log().warn("[overlay] 활성화 실패 — 가드 해제 (B-23)");
    state<CaptureInProgress>().release();
    cloak_overlay_windows();  // and the keyboard goes back to whoever had it
  } else {
    root_log().info("[overlay] activated");
  }
}

}  // namespace lv::snapshot
