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

using platform::shortest_double;

}  // namespace lv::app
