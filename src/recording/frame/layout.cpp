// Where the recording frame's parts stand: the monitor of the rectangle, the panel and the ratio
// bar on it, and the window's input region in X rectangles.
#include "recording/frame/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lv::recording {

namespace {

struct Box {  // 64-bit, right and bottom exclusive
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct Bounds {  // a monitor in logical units
  double left = 0, top = 0, width = 0, height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

Bounds logical_bounds(const platform::Monitor& m, double s) {
  return {double(to_logical(m.x, s)), double(to_logical(m.y, s)), double(to_logical(m.width, s)),
          double(to_logical(m.height, s))};
}

bool overlaps(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh) {
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// The panel centred near the bottom of a monitor.
void centre_panel(const Bounds& m, double& px, double& py) {
  px = m.left + (m.width - kPanelW) / 2;
  py = std::max(m.bottom() - kPanelH - kPanelBottomGap, m.top);
}

void subtract(const Box& a, const Box& b, std::vector<Box>& out) {
  Box i{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (i.empty()) {
    out.push_back(a);
    return;
  }
  out.push_back({a.x0, a.y0, a.x1, i.y0});  // above
  out.push_back({a.x0, i.y1, a.x1, a.y1});  // below
  out.push_back({a.x0, i.y0, i.x0, i.y1});  // left
  out.push_back({i.x1, i.y0, a.x1, i.y1});  // right
}

// The primary monitor (and any at its top-left) first, then the others in their order.
std::vector<const platform::Monitor*> search_order(const LayoutInput& in, const platform::Monitor* primary) {
  std::vector<const platform::Monitor*> order;
  if (primary)
    for (const auto& m : in.monitors)
      if (m.x == primary->x && m.y == primary->y) order.push_back(&m);
  for (const auto& m : in.monitors)
    if (std::find(order.begin(), order.end(), &m) == order.end()) order.push_back(&m);
  return order;
}

// The monitor under the rectangle's centre, else the primary one.
struct ChosenMonitor {
  const platform::Monitor* monitor = nullptr;
  Bounds bounds;
};

Result<ChosenMonitor> monitor_of_rect(const commands::VideoRect& r, const std::vector<const platform::Monitor*>& order,
                                      const platform::Monitor* primary, double s) {
  const std::int64_t cx = std::int64_t(r.x) + std::int64_t(r.w) / 2;
  const std::int64_t cy = std::int64_t(r.y) + std::int64_t(r.h) / 2;
  for (const auto* m : order) {
    Bounds b = logical_bounds(*m, s);
    if (b.left <= double(cx) && double(cx) < b.right() && b.top <= double(cy) && double(cy) < b.bottom())
      return ChosenMonitor{m, b};
  }
  if (!primary) return err("no primary monitor");
  return ChosenMonitor{primary, logical_bounds(*primary, s)};
}

// The panel beside the rectangle's bottom corner (right, else left), else below it, else
// centred near the monitor's bottom; never above the monitor's top.
void place_panel(const Bounds& mon, double x, double y, double w, double h, double& px, double& py) {
  px = x + w + kPanelGap;
  py = 0;
  if (mon.right() < x + w + kPanelGap + kPanelW) px = x - kPanelW - kPanelGap;
  if (px >= mon.left) {
    py = y + h - kPanelH + kPanelLift;
  } else {
    px = x;
    py = y + h + kPanelGap;
    if (py + kPanelH > mon.bottom()) centre_panel(mon, px, py);
  }
  py = std::max(py, mon.top);
}

// While a screen area records, a panel that would cover it goes to another monitor where
// it stays whole; without one, the region below leaves the covered part out.
void move_panel_off_recording(const std::vector<const platform::Monitor*>& order, const platform::Monitor* chosen,
                              double s, double x, double y, double w, double h, double& px, double& py) {
  if (!overlaps(px, py, kPanelW, kPanelH, x, y, w, h)) return;
  for (const auto* m : order) {
    if (m == chosen) continue;
    double qx = 0, qy = 0;
    centre_panel(logical_bounds(*m, s), qx, qy);
    if (!overlaps(qx, qy, kPanelW, kPanelH, x, y, w, h)) {
      px = qx;
      py = qy;
      break;
    }
  }
}

// The window's input region, in X rectangles: the band around the rectangle, the panel and
// the ratio bar, less the recorded pixels while a screen area records.
std::vector<platform::Rect> input_region(const LayoutInput& in, double s, double px, double py, bool panel_shown,
                                         bool handles, double bx, double by, bool cut) {
  const auto& r = in.rect;
  const double x = r.x, y = r.y, w = r.w, h = r.h;
  // Physical pixels from the window's top-left.
  const std::int64_t X = to_physical(x, s) - in.vx, Y = to_physical(y, s) - in.vy;
  // While recording nothing in the band takes input, and the page draws only its lines there
  // (what it stops drawing may stay on the screen of a desktop without a compositor).
  const std::int64_t W = to_physical(w, s), H = to_physical(h, s), T = to_physical(in.recording ? kLine : kRing, s);
  auto at = [&](double lx, double ly, double lw, double lh) {
    std::int64_t bx0 = to_physical(lx, s) - in.vx, by0 = to_physical(ly, s) - in.vy;
    return Box{bx0, by0, bx0 + to_physical(lw, s), by0 + to_physical(lh, s)};
  };
  std::vector<Box> boxes;
  if (W > 0 && H > 0) {
    boxes.push_back({X - T, Y - T, X + W + T, Y});      // top
    boxes.push_back({X - T, Y + H, X + W + T, Y + H + T});  // bottom
    boxes.push_back({X - T, Y, X, Y + H});              // left
    boxes.push_back({X + W, Y, X + W + T, Y + H});      // right
  }
  // A panel that cannot stand whole outside the recorded pixels is not shown at all (the
  // page draws none); the recording is stopped by its shortcut then.
  if (panel_shown) boxes.push_back(at(px, py, kPanelW, kPanelH));
  if (handles) boxes.push_back(at(bx, by, kRatioBarW, kRatioBarH));

  std::vector<Box> kept;
  const Box recorded{X, Y, X + std::max<std::int64_t>(W, 0), Y + std::max<std::int64_t>(H, 0)};
  for (const auto& b : boxes) {
    if (cut && !recorded.empty()) subtract(b, recorded, kept);
    else kept.push_back(b);
  }
  // X rectangles are 16-bit: clip to the window (and to what X can name) first.
  std::vector<platform::Rect> region;
  const std::int64_t cw = std::clamp<std::int64_t>(in.vw, 0, 32767);
  const std::int64_t ch = std::clamp<std::int64_t>(in.vh, 0, 32767);
  for (const auto& b : kept) {
    Box c{std::max<std::int64_t>(b.x0, 0), std::max<std::int64_t>(b.y0, 0), std::min(b.x1, cw),
          std::min(b.y1, ch)};
    if (c.empty()) continue;
    region.push_back({int(c.x0), int(c.y0), int(c.x1 - c.x0), int(c.y1 - c.y0)});
  }
  return region;
}

}  // namespace

std::int64_t to_physical(double v, double s) {
  double r = std::round(v * s);
  if (std::isnan(r)) return 0;
  constexpr double lim = 9.0e18;
  return std::int64_t(std::clamp(r, -lim, lim));
}

std::int32_t to_logical(double v, double s) {
  double r = std::trunc(v / s);
  if (std::isnan(r)) return 0;
  return std::int32_t(std::clamp(r, double(INT32_MIN), double(INT32_MAX)));
}

double layout_scale(const LayoutInput& in) {
  if (!in.primary || *in.primary >= in.monitors.size()) return 1.0;
  double s = in.monitors[*in.primary].scale;
  return std::isfinite(s) && s > 0 ? s : 1.0;
}

Result<FrameLayout> lay_out_frame(const LayoutInput& in) {
  const auto& r = in.rect;
  const bool handles = in.adjustable && !in.recording;
  const double s = layout_scale(in);
  const platform::Monitor* primary =
      in.primary && *in.primary < in.monitors.size() ? &in.monitors[*in.primary] : nullptr;
  const std::vector<const platform::Monitor*> order = search_order(in, primary);
  auto chosen = monitor_of_rect(r, order, primary, s);
  if (!chosen) return err(chosen.error());
  const Bounds& mon = chosen->bounds;

  const double x = r.x, y = r.y, w = r.w, h = r.h;
  double px = 0, py = 0;
  place_panel(mon, x, y, w, h, px, py);

  const double bx = mon.left + (mon.width - kRatioBarW) / 2;
  const double by = mon.bottom() - kRatioBarH - kRatioBarBottom;
  // The ratio bar is drawn above the panel: a panel low on its monitor (a rectangle that fills
  // it, say) stands above the bar instead, so that its Start stays within reach.
  if (handles && overlaps(px, py, kPanelW, kPanelH, bx, by, kRatioBarW, kRatioBarH))
    py = std::max(by - kPanelH - kPanelBottomGap, mon.top);

  const bool cut = in.recording && !in.window_mode;
  if (cut) move_panel_off_recording(order, chosen->monitor, s, x, y, w, h, px, py);

  FrameLayout out;
  out.panel_cut = cut && overlaps(px, py, kPanelW, kPanelH, x, y, w, h);
  auto& l = out.layout;
  l.rect = r;
  l.recording = in.recording;
  l.adjustable = in.adjustable;
  l.ratio = in.ratio;
  if (handles) {
    l.ratiobar_x = bx;
    l.ratiobar_y = by;
  }
  l.origin_x = double(in.vx) / s;
  l.origin_y = double(in.vy) / s;
  l.panel_x = px;
  l.panel_y = py;
  l.panel_shown = !out.panel_cut;
  out.region = input_region(in, s, px, py, !out.panel_cut, handles, bx, by, cut);
  return out;
}

}  // namespace lv::recording
