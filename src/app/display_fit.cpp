#include "app/display_fit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/log.h"
#include "app/services.h"
#include "app/states.h"
#include "core/log.h"
#include "core/state_registry.h"

namespace lv::app {

namespace {
constexpr double kMaxLogical = 10000;
}  // namespace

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
  // The window service speaks physical pixels; the limits are logical, at the window's own
  // scale (that of the monitor it is on), which its new physical size follows.
  const double asked = w->scale_factor("main").value_or(0.0);
  const bool have_scale = std::isfinite(asked) && asked > 0;
  const double s = have_scale ? asked : 1.0;
  std::optional<LogicalSize> cur;
  auto b = w->bounds("main");
  if (b && have_scale) cur = LogicalSize{b->w / s, b->h / s};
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
    // Hidden or minimized: left as it is; the next show applies the re-fit.
    if (!w->is_visible("main")) return;
    if (w->is_minimized("main")) return;
    if (take_pending_refit()) refit_main_window();
  });
}

OverlayGeometry overlay_virtual_geometry() {
  auto d = services().display;
  Result<std::vector<platform::Monitor>> m = d ? d->monitors() : err("no display service");
  std::string warning;
  auto g = platform::overlay_virtual_geometry(m, &warning);
  if (!warning.empty()) L().warn("{}", warning);
  return g;
}

}  // namespace lv::app
