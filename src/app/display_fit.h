#pragma once
// The main window's re-fit and the overlay geometry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "platform/display.h"

namespace lv::app {

// Re-fit limits: a logical dimension outside [lo, 10000] (or not finite) becomes lo.
struct LogicalSize {
  double width = 0, height = 0;
};
LogicalSize refit_size(std::optional<LogicalSize> current);  // nullopt: query failed

// The main window's re-fit (main thread) and its scheduling (any thread).
void refit_main_window();
void schedule_main_window_refit();
// Atomically takes a pending re-fit request; true when one was pending.
bool take_pending_refit();

// The overlay windows' geometry in logical units, over the display service, logging the
// fallback's warning.
using OverlayGeometry = platform::OverlayGeometry;
OverlayGeometry overlay_virtual_geometry();

// The primary monitor: the one containing (0, 0), else the one marked primary, else the first.
std::optional<std::size_t> primary_index(const std::vector<platform::Monitor>& monitors);
// The primary monitor's scale: 1.0 when there is none or it is not finite and > 0.
double primary_scale(const platform::MonitorsResult& monitors);

using platform::shortest_double;

}  // namespace lv::app
