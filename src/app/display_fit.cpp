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

OverlayGeometry overlay_virtual_geometry() {
  auto d = services().display;
  platform::MonitorsResult m;
  if (d) m = d->monitors(); else m.error = "no display service";
  std::string warning;
  auto g = platform::overlay_virtual_geometry(m, &warning);
  if (!warning.empty()) L().warn("{}", warning);
  return g;
}

}  // namespace lv::app
