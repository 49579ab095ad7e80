/*
 * Finds the window under the pointer and describes it in logical units counted from the virtual
 * screen's corner. The bounds are settled first, because the worker's query and the final
 * conversion both use them. A missing answer from the worker costs only the scroll area, not the
 * hit.
 */
#include "scroll_capture/hit_test.h"

#include <algorithm>

#include "platform/scroll_desktop.h"
#include "scroll_capture/command.h"
#include "snapshot/element_worker.h"
#include "snapshot/snapshot.h"

namespace lv::scroll {

std::optional<commands::WindowHit> compose_window_hit(const snapshot::TopWindow& hit, const platform::PixelRect& f,
                                                      std::int32_t ox, std::int32_t oy, double scale,
                                                      const std::optional<std::vector<platform::PixelRect>>& scroll) {
  double s = usable_scale(scale);
  commands::WindowHit out;
  out.hwnd = hit.hwnd;
  // Widened to 64 bits before subtracting, so far-apart edges cannot overflow. With left = -1620,
  // ox = -1920 and scale 1.5, x is 300 / 1.5 = 200.
  out.x = double(std::int64_t(f.left) - ox) / s;
  out.y = double(std::int64_t(f.top) - oy) / s;
  out.w = double(f.width()) / s;
  out.h = double(f.height()) / s;
  out.title = hit.title;
  if (scroll && !scroll->empty()) {
    const auto& a = scroll->front();
    std::int64_t l = std::max(a.left, f.left), t = std::max(a.top, f.top);
    // Only the first proposed area is used, cut to the window. Without an overlap r - l or b - t
    // is zero or negative, so the 60-pixel minimum, taken before scaling, rejects that case as
    // well.
    std::int64_t r = std::min(a.right, f.right), b = std::min(a.bottom, f.bottom);
    if (r - l >= 60 && b - t >= 60)
      out.scroll = commands::ScrollRegion{double(l - ox) / s, double(t - oy) / s, double(r - l) / s, double(b - t) / s};
  }
  return out;
}

std::optional<commands::WindowHit> window_under_cursor() {
  auto hit = snapshot::top_window_at_cursor();
  if (!hit) return std::nullopt;
  // The same client-area bounds as the capture's, so a picked area lands where it was shown.
  platform::PixelRect frame = platform::scroll_window_bounds(hit->hwnd).value_or(hit->frame);
  auto vr = snapshot::virtual_screen_rect();
  platform::ElementTarget target{hit->hwnd, hit->pid, frame};
  auto answer = snapshot::request_uia_worker(snapshot::UiaQueryKind::Scroll, target, hit->cursor.x, hit->cursor.y);
  return compose_window_hit(*hit, frame, vr.x, vr.y, snapshot::primary_scale(), answer);
}

}  // namespace lv::scroll
