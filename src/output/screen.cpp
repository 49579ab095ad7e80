/*
 * Answers where the primary monitor is and whether windows are composited, letting a source set in
 * the registered OutputDesktop override the platform's answer.
 */
#include "output/screen.h"

#include "core/state_registry.h"
#include "output/desktop.h"
#include "platform/compositing.h"

namespace lv::output {

namespace {

constexpr auto kCompositingWait = std::chrono::seconds(2);

}  // namespace

// A failed query and a list without a primary both end as nullopt, so callers cannot tell them
// apart.
std::optional<platform::Monitor> primary_of(platform::DisplayInfo& display) {
  auto r = display.monitors();
  if (!r.ok()) return std::nullopt;
  auto idx = platform::primary_monitor_index(*r);
  if (!idx) return std::nullopt;
  return (*r)[*idx];
}

std::optional<platform::Monitor> primary_monitor() {
  // Read while held: a registry cleared meanwhile frees the state only after this read.
  auto d = lv::states().try_get<OutputDesktop>();
  // Unlike compositing(), this has no platform fallback without a registered state.
  if (!d) return std::nullopt;
  if (d->monitor_source) return d->monitor_source();
  return primary_of(*d->ctx.platform.screen.display);
}

bool compositing() {
  auto d = lv::states().try_get<OutputDesktop>();
  if (d && d->compositing_source) return d->compositing_source();
  return platform::screen_composited(kCompositingWait).value_or(true);
}

}  // namespace lv::output
