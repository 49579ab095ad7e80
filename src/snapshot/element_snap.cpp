/*
 * Works out which rectangles the selection can snap to at the cursor. elements_under_cursor
 * gathers the inputs in order: the held snapshot, a popup of that snapshot under the cursor or
 * else the live top window, the screen origin and scale, then the element rectangles.
 * compose_element_hits turns these into one list by clipping, adding a box found in the snapshot's
 * pixels, merging near-equal rectangles and sorting by area. Coordinates stay in physical screen
 * pixels until to_logical converts them at the end. element_hits_json writes the result out as
 * text.
 */
#include "snapshot/element_snap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "snapshot/desktop.h"
#include "commands/json_write.h"
#include "platform/snapshot_services.h"
#include "snapshot/edge_box.h"
#include "snapshot/element_worker.h"
#include "snapshot/states.h"

namespace lv::snapshot {
namespace {

using platform::PixelRect;

// Two rectangles count as the same when each edge differs by 3 pixels or less. The subtraction is
// done in 64 bits because the difference of two 32-bit edges can overflow.
bool near(const PixelRect& a, const PixelRect& b) {
  auto d = [](std::int32_t p, std::int32_t q) { return std::llabs(std::int64_t(p) - q) <= 3; };
  return d(a.left, b.left) && d(a.top, b.top) && d(a.right, b.right) && d(a.bottom, b.bottom);
}

// Moves the origin to the virtual screen's top-left, then divides by the scale, so s must not be
// zero. For left 300, vl -1920 and s 1.5, x is 2220 / 1.5 = 1480.
LogicalRect to_logical(const PixelRect& r, std::int32_t vl, std::int32_t vt, double s) {
  return {double(std::int64_t(r.left) - vl) / s, double(std::int64_t(r.top) - vt) / s,
          double(r.width()) / s, double(r.height()) / s};
}

// The topmost popup of the snapshot under the point.
const Snapshot::Popup* popup_at(const Snapshot* snap, platform::CursorPos c) {
  // The result points into the snapshot, so the caller has to keep the snapshot alive while using
  // it.
  if (!snap) return nullptr;
  for (const auto& p : snap->popups)
    if (p.frame.contains(c.x, c.y)) return &p;
  return nullptr;
}

}  // namespace

std::optional<ElementHits> compose_element_hits(const SnapInputs& in) {
  platform::CursorPos cur;
  if (in.window)
    cur = in.window->cursor;
  else if (in.cursor)
    cur = *in.cursor;
  else
    return std::nullopt;
  // A zero, negative, infinite or NaN scale becomes 1.0, which keeps the divisions in to_logical
  // valid.
  double s = std::isfinite(in.scale) && in.scale > 0 ? in.scale : 1.0;

  std::vector<PixelRect> list;
  if (in.window) {
    // A window without an elements answer gives a pending result at once, before any pixel work.
    if (!in.elements) return ElementHits{0, {}, true};
    const PixelRect& f = in.window->frame;
    for (PixelRect r : *in.elements) {
      r.left = std::max(r.left, f.left);
      r.top = std::max(r.top, f.top);
      r.right = std::min(r.right, f.right);
      r.bottom = std::min(r.bottom, f.bottom);
      // The size is tested after clipping, so an element lying outside the frame, or showing less
      // than 8 pixels of itself, is dropped.
      if (r.width() >= 8 && r.height() >= 8) list.push_back(r);
    }
  }
  if (const auto& snap = in.snapshot) {
    std::int64_t rx = std::int64_t(cur.x) - snap->x, ry = std::int64_t(cur.y) - snap->y;
    // The cursor may lie outside the frozen image; the check also makes the casts to unsigned
    // below valid.
    if (rx >= 0 && ry >= 0 && rx < std::int64_t(snap->width()) && ry < std::int64_t(snap->height())) {
      PixelView view{snap->pixels().data(), snap->pixels().size(), snap->width(), snap->height()};
      if (auto box = detect_edge_box(view, std::uint32_t(rx), std::uint32_t(ry));
          box && box->w >= 8 && box->h >= 8) {
        // The box is relative to the snapshot, so its origin is added back to get screen
        // coordinates.
        std::int64_t l = std::int64_t(snap->x) + box->x, t = std::int64_t(snap->y) + box->y;
        list.push_back(PixelRect{std::int32_t(l), std::int32_t(t), std::int32_t(l + box->w),
                                 std::int32_t(t + box->h)});
      }
    }
  }
  std::vector<PixelRect> kept;
  for (const auto& r : list) {
    // The frame is appended separately at the end, so a near copy of it here would list the window
    // twice.
    if (in.window && near(r, in.window->frame)) continue;
    // The first of several near-equal rectangles wins. Elements come before the pixel box in the
    // list, so an element is preferred to a box that matches it.
    if (std::any_of(kept.begin(), kept.end(), [&](const PixelRect& k) { return near(r, k); })) continue;
    kept.push_back(r);
  }
  // Sorting is needed even for normalized elements, since clipping changes areas and the pixel box
  // was added at the end.
  std::stable_sort(kept.begin(), kept.end(), [](const PixelRect& a, const PixelRect& b) {
    return a.width() * a.height() < b.width() * b.height();
  });
  ElementHits hits;
  hits.hwnd = in.window ? in.window->hwnd : 0;
  for (const auto& r : kept) hits.rects.push_back(to_logical(r, in.vs_left, in.vs_top, s));
  if (in.window) hits.rects.push_back(to_logical(in.window->frame, in.vs_left, in.vs_top, s));
  return hits;
}

std::optional<ElementHits> elements_under_cursor() {
  SnapInputs in;
  // Holding the snapshot in the inputs also keeps the popup pointer below valid until the function
  // returns.
  in.snapshot = state<SnapshotState>().current();
  const Snapshot::Popup* popup = nullptr;
  // Over a menu or popover that was open when the screen froze: its elements, not those of
  // the window beneath it (the program may have closed it since).
  if (auto cursor = snapshot_platform().windows.others.share()->cursor())
    if ((popup = popup_at(in.snapshot.get(), *cursor))) in.window = TopWindow{popup->id, "", popup->frame, *cursor, popup->pid};
  if (!in.window) in.window = top_window_at_cursor();
  if (!in.window) in.cursor = snapshot_platform().windows.others.share()->cursor();
  if (!in.window && !in.cursor) return std::nullopt;
  auto vr = virtual_screen_rect();
  in.vs_left = vr.x;
  in.vs_top = vr.y;
  in.scale = primary_scale();
  if (in.window) {
    // A popup's elements collected at the freeze answer for it from then on.
    if (popup && popup->rects)
      in.elements = normalize_element_rects(*popup->rects, in.window->cursor.x, in.window->cursor.y);
    else
      in.elements = request_uia_worker(UiaQueryKind::Elements,
                                       platform::ElementTarget{in.window->hwnd, in.window->pid, in.window->frame, bool(popup)},
                                       in.window->cursor.x, in.window->cursor.y);
    // No answer within the worker's wait is reported as pending, which differs from an empty list,
    // where the window's frame is still offered.
    if (!in.elements) return ElementHits{0, {}, true};
  }
  return compose_element_hits(in);
}

std::string element_hits_json(const std::optional<ElementHits>& hits) {
  if (!hits) return "null";
  std::string out;
  lv::json::Object o(out);
  o.field("hwnd", hits->hwnd);
  o.key("rects") += lv::json::write_list(hits->rects, [](std::string& s, const LogicalRect& r) {
    lv::json::Object ro(s);
    ro.field("x", r.x).field("y", r.y).field("w", r.w).field("h", r.h);
    ro.end();
  });
  o.field("pending", hits->pending);
  o.end();
  return out;
}

}  // namespace lv::snapshot
