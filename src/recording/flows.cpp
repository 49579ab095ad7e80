// The recording entry flows (region, monitor, window), the geometry they use, the plain
// recording frame and the installed hooks.
#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "recording/frame/layout.h"
#include "recording/recording.h"

namespace lv::recording {

namespace {
auto& flows_log() { return log::target("screen_capture_lib"); }
}  // namespace

// The ports are filled before the registry gets them, so a reader finds either none or a complete
// set.
void give_recording_ports(RecordingHooks h, std::shared_ptr<RecordingFrame> f) {
  auto p = std::make_shared<RecordingPorts>();
  p->hooks = std::move(h);
  p->frame.set(std::move(f));
  states().manage<RecordingPorts>(std::move(p));
}
RecordingPorts& recording_ports() { return states().get<RecordingPorts>(); }
// Until ports are given, callers get one static set of empty hooks.
const RecordingHooks& hooks() {
  static const RecordingHooks none;
  auto p = states().try_get<RecordingPorts>();
  return p ? p->hooks : none;  // the registry holds what it returned
}
// The fallback frame is a single static object, so what one call sets on it is still there for the
// next.
std::shared_ptr<RecordingFrame> recording_frame() {
  if (auto p = states().try_get<RecordingPorts>()) return p->frame.get();
  static const auto plain = std::make_shared<BasicRecordingFrame>();
  return plain;
}

// ---- the plain frame --------------------------------------------------------------------

Result<std::optional<VideoRect>> BasicRecordingFrame::rect() { return v_.lock()->rect; }
// The guard is a temporary that lives to the end of the statement, so each of these one-line
// methods reads or writes under the lock.
Result<std::optional<std::int64_t>> BasicRecordingFrame::capture_hwnd() { return v_.lock()->hwnd; }
void BasicRecordingFrame::set_recording(bool r) { v_.lock()->recording = r; }
bool BasicRecordingFrame::active() { return v_.lock()->active; }
bool BasicRecordingFrame::region_selecting() { return v_.lock()->region_selecting; }
bool BasicRecordingFrame::recording() { return v_.lock()->recording; }
void BasicRecordingFrame::begin_region_selection() {
  auto l = v_.lock();
  l->region_selecting = true;
  l->adjustable = true;
}
void BasicRecordingFrame::end_region_selection() { v_.lock()->region_selecting = false; }
// A chosen region follows no window, so the handle of an earlier window recording is cleared. The
// adjustable flag stays as begin_region_selection() set it.
void BasicRecordingFrame::select_region(VideoRect r) {
  auto l = v_.lock();
  l->rect = r;
  l->hwnd.reset();
  l->active = true;
  l->region_selecting = false;
}
// For monitors and windows the rectangle is given, so the frame is not adjustable and any
// selection under way ends.
void BasicRecordingFrame::show_fixed(VideoRect r, std::optional<std::int64_t> window) {
  auto l = v_.lock();
  l->rect = r;
  l->hwnd = window;
  l->active = true;
  l->recording = l->region_selecting = l->adjustable = false;
}
// Without a running recording this only deactivates the frame. Otherwise the status guard ends
// with its block first, so stop_inner() runs without that lock held.
void BasicRecordingFrame::stop() {
  {
    auto l = recording_state().status.lock();
    if (l.poisoned() || *l != RecordingStatus::Recording) {
      v_.lock()->active = false;
      return;
    }
  }
  stop_inner();
  v_.lock()->active = false;
}

// ---- geometry ---------------------------------------------------------------------------

double primary_scale(const Result<std::vector<platform::Monitor>>& m) {
  // A failed list, no primary monitor, or a scale that is zero, negative or not finite all give
  // 1.0, so callers get a usable factor in every case.
  if (!m.ok()) return 1.0;
  auto i = platform::primary_monitor_index(*m);
  if (!i) return 1.0;
  double s = (*m)[*i].scale;
  return std::isfinite(s) && s > 0 ? s : 1.0;
}

std::uint64_t primary_monitor_index() {
  auto m = hooks().monitors();
  if (!m.ok()) return 0;
  auto p = platform::primary_monitor_index(*m);
  if (!p) return 0;
  // Monitors are matched by their top-left corner, so when two share one, the first in the list
  // wins. With no list or no primary the answer is 0.
  for (std::size_t i = 0; i < m->size(); ++i)
    if ((*m)[i].x == (*m)[*p].x && (*m)[i].y == (*m)[*p].y) return i;
  return 0;
}

// ---- entry flows ------------------------------------------------------------------------

bool recording_running() {
  // A poisoned status counts as not running.
  auto l = recording_state().status.lock();
  return !l.poisoned() && *l == RecordingStatus::Recording;
}

// The checks come first and the screen is captured before selection begins, so a refusal or a
// failed capture leaves the frame untouched. The overlay is activated from a spawned task after
// the frame has entered selection.
void start_video_region() {
  auto& h = hooks();
  if (h.image_capture_busy && h.image_capture_busy()) {
    flows_log().warn("[video-region] blocked — 이미지 캡처/편집 진행 중 (B-12)");
    return;
  }
  if (recording_running()) {
    flows_log().warn("[video-region] blocked (이전 녹화 진행 중)");
    return;
  }
  if (Status frozen = h.precapture_screen(); !frozen) {
    flows_log().warn("[video-region] precapture failed: {}", frozen.error());
    return;
  }
  recording_frame()->begin_region_selection();
  h.spawn([] { hooks().activate_video_region_overlay(); });
}

// Each early return comes before the format, the preview or the frame is changed. The frame is
// only shown here; this function does not start the recording.
void start_video_fullscreen(std::uint64_t index) {
  auto& h = hooks();
  if (h.image_capture_busy && h.image_capture_busy()) {
    flows_log().warn("[video-fullscreen] blocked — 이미지 캡처/편집 진행 중 (B-12)");
    return;
  }
  if (recording_running()) {
    flows_log().warn("[video-fullscreen] blocked (이전 녹화 진행 중)");
    return;
  }
  auto m = h.monitors();
  if (!m.ok()) {
    flows_log().warn("[video-fullscreen] available_monitors: {}", m.error());
    return;
  }
  if (m->empty()) {
    flows_log().warn("[video-fullscreen] no monitors detected");
    return;
  }
  const std::uint64_t n = m->size();
  // Index 5 with two monitors becomes 1. The check for an empty list above keeps n - 1 from
  // wrapping around.
  if (index >= n) {
    flows_log().warn("[video-fullscreen] monitor_index {} out of range ({} 개) — clamped to {}", index, n, n - 1);
    index = n - 1;
  }
  // The primary monitor's scale converts all four values, even when the chosen monitor has a scale
  // of its own.
  const double s = primary_scale(m);
  const auto& mon = (*m)[index];
  VideoRect r{to_logical(mon.x, s), to_logical(mon.y, s), to_logical(mon.width, s), to_logical(mon.height, s)};
  // Replaces a format left from an earlier choice; where that state is not registered the step is
  // skipped.
  if (auto p = states().try_get<PendingVideoFormat>()) p->format.set(std::string("mp4"));
  if (h.hide_preview) h.hide_preview();
  recording_frame()->show_fixed(r, std::nullopt);
  flows_log().info("[video-fullscreen] monitor {} rect=({},{},{},{})", index, r.x, r.y, r.w, r.h);
}

// Unlike the other two flows this one returns its refusals to the caller. The window's rectangle
// is fetched before anything changes, so a failed lookup leaves format, preview and frame as they
// were.
Status start_video_window(std::int64_t hwnd) {
  auto& h = hooks();
  if (h.image_capture_busy && h.image_capture_busy()) {
    flows_log().warn("[video-window] blocked — 이미지 캡처/편집 진행 중 (B-12)");
    return err("E_IMAGE_BUSY");
  }
  if (recording_running()) return err("E_RECORD_BUSY");
  auto r = h.window_logical_rect(hwnd);
  if (!r) return err(r.error());
  if (auto p = states().try_get<PendingVideoFormat>()) p->format.set(std::string("mp4"));
  if (h.hide_preview) h.hide_preview();
  recording_frame()->show_fixed(*r, hwnd);
  char hex[32];
  // The cast matches %llx, and the at most 16 digits of a 64-bit handle fit the buffer with its
  // terminator.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hwnd));
  flows_log().info("[video-window] hwnd 0x{} rect=({},{},{},{})", hex, r->x, r->y, r->w, r->h);
  return Status::success();
}

}  // namespace lv::recording
