#include "snapshot/snapshot.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "snapshot/desktop.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/pixel_buffer.h"
#include "platform/snapshot_services.h"
#include "platform/windows.h"
#include "snapshot/element_worker.h"
#include "snapshot/log_targets.h"
#include "snapshot/states.h"
#include "snapshot/timing.h"

namespace lv::snapshot {
namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// X11 cannot leave a window out of a screen copy, so the program's own windows that must
// never be captured are put away for the copy. Overlays are cloaked and stay so (they are
// revealed only by an activation). Toasts and the flash are hidden and come back
// afterwards: a toast is the window manager's, which moves it late and keeps a corner of it
// on screen, while an unmapped window is out of the picture once the server says so.
// Other programs' menus and popovers on screen, topmost first.
std::vector<Snapshot::Popup> popups_on_screen() {
  std::vector<Snapshot::Popup> out;
  auto dir = snapshot_platform().windows.others.share();
  if (!dir) return out;
  const auto own = std::uint32_t(::getpid());
  for (const auto& w : dir->popups()) {
    if (w.pid == 0 || w.pid == own || w.frame.width() < 8 || w.frame.height() < 8) continue;
    out.push_back(Snapshot::Popup{w.id, w.pid, w.frame, std::nullopt});
  }
  return out;
}

// Each popup's elements, asked while the program still shows it, before the overlay comes
// (a GTK menu closes on the next Escape, a Qt one when it loses the keyboard, and a closed
// menu's elements may be gone from the program's tree by the time the pointer hovers).
// Bounded as a whole: a popup not answered in time is asked again on hover.
void collect_popup_elements(std::vector<Snapshot::Popup>& popups) {
  constexpr auto kPopupSearch = std::chrono::milliseconds(1500);
  const auto deadline = std::chrono::steady_clock::now() + kPopupSearch;
  for (auto& p : popups) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(50)) break;
    p.rects = request_uia_worker(UiaQueryKind::Popup, platform::ElementTarget{p.id, p.pid, p.frame, true}, 0, 0, left);
  }
}

std::vector<std::string> cloak_excluded_windows() {
  std::vector<std::string> restore;
  auto ws = snapshot_windows();
  std::vector<unsigned long> hidden;
  for (const auto& label : ws->labels()) {
    bool overlay = label == "overlay_main" || starts_with(label, "overlay_disp_");
    bool transient = starts_with(label, "toast_") || label == "capture_flash";
    if (!overlay && !transient) continue;
    if (!ws->is_visible(label)) continue;
    if (overlay) {
      ws->set_cloaked(label, true);
      continue;
    }
    unsigned long id = ws->native_id(label);
    ws->hide(label);
    restore.push_back(label);
    if (id) hidden.push_back(id);
  }
  if (restore.empty()) return restore;
  if (!snapshot_platform().screen.copier.share()->wait_unmapped(hidden, std::chrono::milliseconds(500)))
    capture_log().warn("[capture] a window of ours was still on screen at the copy");
  // Without a compositor the windows beneath repaint themselves once uncovered; they get a
  // moment for it (the main thread cannot wait: our own windows repaint on its loop).
  if (!lv::is_main_thread()) sleep_for(std::chrono::milliseconds(50));
  return restore;
}

void show_again(const std::vector<std::string>& labels) {
  auto ws = snapshot_windows();
  for (const auto& l : labels) ws->show(l);
}

}  // namespace

double primary_scale() {
  auto mons = snapshot_platform().screen.display.share()->monitors();
  if (!mons.ok()) return 1.0;
  auto i = platform::primary_monitor_index(*mons);
  if (!i) return 1.0;
  double s = (*mons)[*i].scale;
  return std::isfinite(s) && s > 0 ? s : 1.0;
}

ScreenRect virtual_screen_rect() {
  auto m = snapshot_platform().screen.display.share()->screen_metrics();
  ScreenRect r;
  if (m.width > 0 && m.height > 0) {
    r = {m.x, m.y, m.width, m.height};
  } else {
    capture_log().warn("[capture] SM_*VIRTUALSCREEN 비정상({}×{}) — available_monitors 폴백",
                       m.width, m.height);
    auto mons = snapshot_platform().screen.display.share()->monitors();
    if (mons.ok() && !mons->empty()) {
      const auto [l, t, rr, b] = platform::monitors_union(*mons);
      auto c32 = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
      r = {c32(l), c32(t), c32(rr - l), c32(b - t)};
    } else {
      r = {0, 0, 1920, 1080};
    }
  }
  r.width = std::max(r.width, 1);
  r.height = std::max(r.height, 1);
  // The screen's size decides which freed buffers are worth keeping for the next capture.
  keep_pixel_buffers_up_to(std::size_t(r.width) * std::size_t(r.height) * 4);
  return r;
}

Result<RgbaCopy> copy_screen_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  bool with_backdrop) {
  auto copier = snapshot_platform().screen.copier.share();
  auto c = with_backdrop ? copier->copy_with_backdrop(x, y, width, height) : copier->copy(x, y, width, height);
  if (!c.ok()) return err(c.error());
  RgbaCopy r;
  r.rgba = std::move(c->image.rgba);
  r.width = c->image.width;
  r.height = c->image.height;
  r.black = c->black;
  r.backdrop = c->backdrop;
  return r;
}

bool black_frame(const RgbaCopy& copy) { return copy.black ? *copy.black : all_black(copy.rgba); }

bool all_black(std::span<const std::uint8_t> rgba) {
  const std::size_t n = rgba.size() / 4;
  const std::uint8_t* p = rgba.data();
  // Two pixels a word, OR-ed over blocks the compiler vectorises; a lit screen stops at
  // its first block.
  constexpr std::uint64_t kColour = 0x00ffffff00ffffffull;  // R, G, B of two little-endian pixels
  constexpr std::size_t kBlock = 512;                        // pixels
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < kBlock; k += 2) {
      std::uint64_t v;
      std::memcpy(&v, p + (i + k) * 4, 8);
      any |= v;
    }
    if (any & kColour) return false;
  }
  for (; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, p + i * 4, 4);
    if (v & 0x00ffffffu) return false;
  }
  return true;
}

Status precapture_screen() {
  double scale = primary_scale();
  ScreenRect vr = virtual_screen_rect();
  auto restore = cloak_excluded_windows();
  auto copied = copy_screen_rect(vr.x, vr.y, vr.width, vr.height, true);
  // Before anything of ours comes on screen: an open menu closes when it loses the keyboard.
  std::vector<Snapshot::Popup> popups = popups_on_screen();
  show_again(restore);
  if (!copied.ok()) return err(copied.error());
  RgbaCopy& copy = *copied;
  if (black_frame(copy)) return err("screen capture returned an entirely black frame");
  auto snap = std::make_shared<Snapshot>();
  snap->image.width = int(copy.width);
  snap->image.height = int(copy.height);
  snap->image.rgba = std::move(copy.rgba);
  snap->scale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  snap->x = vr.x;
  snap->y = vr.y;
  snap->backdrop = copy.backdrop;
  collect_popup_elements(popups);
  snap->popups = std::move(popups);
  state<SnapshotState>().replace(std::move(snap));
  return Status::success();
}

std::string capture_temp_dir() { return lv::paths::capture_temp_dir().string(); }

}  // namespace lv::snapshot
