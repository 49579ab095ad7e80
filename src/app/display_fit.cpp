#include "app/display_fit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/services.h"
#include "app/states.h"
#include "core/log.h"
#include "core/state_registry.h"

namespace lv::app {

namespace {
auto& L() { return log::target("screen_capture_lib"); }
constexpr double kMaxLogical = 10000;
}  // namespace

std::optional<std::size_t> primary_index(const std::vector<platform::Monitor>& ms) {
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (ms[i].contains(0, 0)) return i;
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (ms[i].primary_hint) return i;
  if (ms.empty()) return std::nullopt;
  return 0;
}

std::string shortest_double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string to_string(const DisplayFingerprint& f) {
  return fmt::format("DisplayFingerprint {{ bounds: ({}, {}, {}, {}), count: {}, scale_milli: {} }}",
                     f.x, f.y, f.width, f.height, f.count, f.scale_milli);
}

platform::ScreenMetrics virtual_screen_rect(const platform::MonitorsResult& monitors,
                                            const platform::ScreenMetrics& metrics) {
  if (metrics.width > 0 && metrics.height > 0) return metrics;
  if (!monitors.ok() || monitors.monitors.empty()) return metrics;
  const auto [l, t, r, b] = platform::monitors_union(monitors.monitors);
  return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t),
          static_cast<std::int32_t>(r - l), static_cast<std::int32_t>(b - t)};
}

DisplayFingerprint fingerprint_of(const platform::MonitorsResult& monitors,
                                  const platform::ScreenMetrics& metrics) {
  if (!monitors.ok() || monitors.monitors.empty()) return {};
  DisplayFingerprint f;
  auto v = virtual_screen_rect(monitors, metrics);
  f.x = v.x;
  f.y = v.y;
  f.width = static_cast<std::uint32_t>(std::max(0, v.width));
  f.height = static_cast<std::uint32_t>(std::max(0, v.height));
  f.count = monitors.monitors.size();
  for (auto& m : monitors.monitors) {
    double p = std::round(m.scale * 1000.0);  // halves away from zero
    if (!(p > 0)) continue;                   // negative (or not a number) counts as 0
    f.scale_milli += static_cast<std::uint64_t>(p);
  }
  return f;
}

bool fingerprint_differs(const std::optional<DisplayFingerprint>& stored,
                         const DisplayFingerprint& given) {
  if (given.count == 0 || !stored) return false;
  return !(*stored == given);
}

DisplayFingerprint current_display_fingerprint() {
  auto d = services().display;
  if (!d) return {};
  return fingerprint_of(d->monitors(), d->screen_metrics());
}

FingerprintHooks& fingerprint_hooks() {
  static FingerprintHooks h;
  return h;
}

namespace {
Guarded<std::optional<DisplayFingerprint>>& own_store() {
  static Guarded<std::optional<DisplayFingerprint>> g;
  return g;
}
}  // namespace

void store_overlay_fingerprint(const DisplayFingerprint& f) {
  if (fingerprint_hooks().store) return fingerprint_hooks().store(f);
  auto l = own_store().lock();
  if (l.poisoned()) panic("OverlayFingerprint lock poisoned");
  *l = f;
}

std::optional<DisplayFingerprint> stored_overlay_fingerprint() {
  if (fingerprint_hooks().load) return fingerprint_hooks().load();
  auto l = own_store().lock();
  if (l.poisoned()) panic("OverlayFingerprint lock poisoned");
  return *l;
}

bool display_fingerprint_changed(const DisplayFingerprint& f) {
  return fingerprint_differs(stored_overlay_fingerprint(), f);
}

LogicalSize refit_size(std::optional<LogicalSize> current) {
  if (!current) return {800, 650};
  auto fit = [](double v, double lo) {
    if (!std::isfinite(v) || v < lo || v > kMaxLogical) return lo;
    return v;
  };
  return {fit(current->width, 800), fit(current->height, 650)};
}

void refit_main_window() {
  auto* w = windows();
  if (!w) return;
  // The window service speaks physical pixels; the limits are logical.
  platform::MonitorsResult m;
  if (auto d = services().display) m = d->monitors(); else m.error = "no display service";
  const double s = primary_scale(m);
  std::optional<LogicalSize> cur;
  auto b = w->bounds("main");
  if (b) cur = LogicalSize{b->w / s, b->h / s};
  LogicalSize fit = refit_size(cur);
  platform::Rect r = b.value_or(platform::Rect{});
  r.w = static_cast<int>(std::lround(fit.width * s));
  r.h = static_cast<int>(std::lround(fit.height * s));
  w->set_bounds("main", r);
}

bool take_pending_refit() {
  auto st = states().try_get<MainWindowNeedsResize>();
  return st && st->value.exchange(false);
}

void schedule_main_window_refit() {
  auto st = states().try_get<MainWindowNeedsResize>();
  if (st) st->value.store(true);
  auto& sv = services();
  if (!sv.post_main) return;
  sv.post_main([] {
    auto* w = windows();
    if (!w || !w->exists("main")) return;
    if (!w->is_visible("main")) return;  // applied by the next show
    // Minimized windows are not visible to the service, so they wait for the show too.
    if (take_pending_refit()) refit_main_window();
  });
}

double primary_scale(const platform::MonitorsResult& monitors) {
  if (!monitors.ok()) return 1.0;
  auto i = primary_index(monitors.monitors);
  if (!i) return 1.0;
  double s = monitors.monitors[*i].scale;
  if (!std::isfinite(s) || !(s > 0)) return 1.0;
  return s;
}

OverlayGeometry overlay_virtual_geometry(const platform::MonitorsResult& monitors,
                                         std::string* warning) {
  if (!monitors.ok() || monitors.monitors.empty()) return {0, 0, 1920, 1080};
  const double s = primary_scale(monitors);
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (auto& m : monitors.monitors) {
    l = std::min(l, double(m.x));
    t = std::min(t, double(m.y));
    r = std::max(r, double(m.x) + m.width);
    b = std::max(b, double(m.y) + m.height);
  }
  OverlayGeometry g{l / s, t / s, (r - l) / s, (b - t) / s};
  auto in = [](double v) { return v >= 1 && v <= 32767; };
  if (std::isfinite(g.x) && std::isfinite(g.y) && in(g.width) && in(g.height)) return g;
  if (warning)
    *warning = fmt::format("[overlay] 비정상 가상화면 크기({}×{}) 감지 — primary 모니터로 폴백",
                           shortest_double(g.width), shortest_double(g.height));
  auto i = primary_index(monitors.monitors);
  if (!i) return {0, 0, 1920, 1080};
  auto& p = monitors.monitors[*i];
  return {p.x / s, p.y / s, std::max(1.0, p.width / s), std::max(1.0, p.height / s)};
}

OverlayGeometry overlay_virtual_geometry() {
  auto d = services().display;
  platform::MonitorsResult m;
  if (d) m = d->monitors(); else m.error = "no display service";
  std::string warning;
  auto g = overlay_virtual_geometry(m, &warning);
  if (!warning.empty()) L().warn("{}", warning);
  return g;
}

}  // namespace lv::app
