// Window, monitor and all-monitor captures: each takes the guard, copies its pixels and
// hands them to the after-capture dispatcher; and the lists the pages choose from.
#include "capture/capture.h"

#include <climits>
#include <cstdio>

#include "capture/internal.h"
#include "commands/json_write.h"

namespace lv::capture {

namespace fs = std::filesystem;
using namespace detail;

// The guard is taken only after the video check, so that refusal leaves it untouched. From
// try_take on, a failed grab must release it before returning; once the image goes to
// after_capture_dispatch, the steps behind that call settle who holds it.
Status CaptureCommands::capture_window_by_hwnd(std::int64_t hwnd) {
  // The callback is optional: an unset one counts as no video capture running.
  if (s_.video_capture_busy && s_.video_capture_busy()) {
    L().warn("[window-capture] blocked — 동영상 캡처 진행 중 (B-12)");
    return err("E_VIDEO_BUSY");
  }
  if (!guard_->try_take()) return err("E_CAPTURE_BUSY");
  auto frame = on_blocking_pool("window capture (blocking launch)",
                                [&]() -> Result<std::optional<imaging::Image>> { return s_.grab_window(hwnd); });
  // Two layers can fail: the outer Result carries an error of the grab or its task, and the
  // optional inside it is empty when the window gave no frame.
  if (!frame) {
    guard_->release();
    return err(frame.error());
  }
  if (!frame->has_value()) {
    guard_->release();
    return err("no frame captured (창이 보이지 않거나 캡처 차단됨)");
  }
  Handoff h;
  // The first star opens the Result, the second the optional; the move hands the pixels on without
  // copying them.
  h.image = std::move(**frame);
  char hex[32];
  // Hex for the log only: a handle of 6699 is written as 1a2b. Sixteen digits and the terminator
  // fit well inside the 32 bytes.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hwnd));
  L().info("[window-capture] captured hwnd 0x{} ({}×{})", hex, h.image.width, h.image.height);
  h.scale = primary_scale().value_or(1.0);
  auto src = s_.window_source(hwnd);
  h.source_app = src.app;
  h.source_title = src.title;
  h.capture_kind = "window";
  return after_capture_dispatch(std::move(h));
}

// Only reads the list, so it takes no guard and works while a capture is running.
Result<std::string> CaptureCommands::list_windows() {
  auto items = s_.list_windows();
  if (!items) return err(items.error());
  return json::write_list(*items, [](std::string& out, const WindowItem& w) {
    json::Object o(out);
    o.field("hwnd", w.hwnd).field("title", w.title).field("width", w.width).field("height", w.height);
    // The app name is written as an explicit null, so each object has the same set of keys.
    o.key("app");
    json::write_null(out);
    o.end();
  });
}

// On success the caller holds the guard and must release it or hand it on; on an error nothing is
// left for the caller to release. The returned list has at least one monitor, which the index
// clamp in grab_full_screen relies on.
Result<std::vector<platform::Monitor>> CaptureCommands::take_guard_with_monitors() {
  if (!guard_->try_take()) return err("E_CAPTURE_BUSY");
  auto m = s_.monitors();
  if (!m.ok() || m->empty()) {
    guard_->release();
    return err(m.ok() ? std::string("no monitors detected") : "monitor query: " + m.error());
  }
  return std::move(*m);
}

Status CaptureCommands::grab_full_screen(std::uint64_t index) {
  auto monitors = take_guard_with_monitors();
  if (!monitors) return err(monitors.error());
  std::uint64_t used = index;
  // With two monitors an index of 5 becomes 1. The subtraction cannot wrap below zero because an
  // empty list was already refused.
  if (index >= monitors->size()) {
    used = monitors->size() - 1;
    L().warn("[fullscreen] monitor index {} out of range (0..{}) — clamped to {}", index,
             monitors->size(), used);
  }
  const auto mon = (*monitors)[used];
  auto img = on_blocking_pool("screen copy (blocking launch)", [&]() -> Result<imaging::Image> {
    return s_.copy_screen_rect(mon.x, mon.y, static_cast<std::int32_t>(mon.width),
                               static_cast<std::int32_t>(mon.height));
  });
  if (!img) {
    guard_->release();
    return err(img.error());
  }
  L().info("[fullscreen] captured monitor {} ({}×{} at {},{})", used, mon.width, mon.height, mon.x, mon.y);
  Handoff h;
  h.image = std::move(*img);
  h.scale = mon.scale;
  h.capture_kind = "fullscreen";
  return after_capture_dispatch(std::move(h));
}

// Copies the smallest rectangle around all monitors. For 1920×1080 at 0,0 and 1280×1024 at -1280,0
// the left edge is -1280 and the right 1920, so the image is 3200×1080.
Status CaptureCommands::grab_virtual_screen() {
  auto monitors = take_guard_with_monitors();
  if (!monitors) return err(monitors.error());
  // The extreme start values make the first monitor set all four edges. 64 bits keep position plus
  // size from overflowing before the narrowing below.
  std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& mon : *monitors) {
    left = std::min<std::int64_t>(left, mon.x);
    top = std::min<std::int64_t>(top, mon.y);
    right = std::max<std::int64_t>(right, std::int64_t(mon.x) + mon.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t(mon.y) + mon.height);
  }
  auto w = static_cast<std::int32_t>(right - left), hgt = static_cast<std::int32_t>(bottom - top);
  // One image can carry only one scale, so the primary monitor's stands for all, or 1.0 when no
  // primary is found.
  double scale = 1.0;
  if (auto i = platform::primary_monitor_index(*monitors)) scale = (*monitors)[*i].scale;
  auto img = on_blocking_pool("screen copy (blocking launch)", [&]() -> Result<imaging::Image> {
    return s_.copy_screen_rect(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), w, hgt);
  });
  if (!img) {
    guard_->release();
    return err(img.error());
  }
  L().info("[virtual-screen] captured all monitors ({}×{} at {},{})", w, hgt, left, top);
  Handoff h;
  h.image = std::move(*img);
  h.scale = scale;
  h.capture_kind = "virtual";
  return after_capture_dispatch(std::move(h));
}

// A failed query is an error, while an empty list comes back as the valid JSON "[]".
Result<std::string> CaptureCommands::list_monitors() {
  auto m = s_.monitors();
  if (!m.ok()) return err("monitor query: " + m.error());
  auto primary = platform::primary_monitor_index(*m);
  std::string out = "[";
  for (std::size_t i = 0; i < m->size(); ++i) {
    const auto& mon = (*m)[i];
    if (i) out += ',';
    // Compared by position rather than by index, so entries sharing the primary's origin are
    // marked as well.
    bool is_primary = primary && (*m)[*primary].x == mon.x && (*m)[*primary].y == mon.y;
    json::Object o(out);
    // The index is the place in the monitor list, the same numbering that grab_full_screen takes.
    o.field("index", static_cast<std::uint64_t>(i))
        .field("width", mon.width)
        .field("height", mon.height)
        .field("x", mon.x)
        .field("y", mon.y)
        .field("is_primary", is_primary);
    o.end();
  }
  out += ']';
  return out;
}

}  // namespace lv::capture
