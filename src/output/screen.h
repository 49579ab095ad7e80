#pragma once
// The primary monitor as toasts and the flash need it: its full rectangle in physical
// pixels and its scale. The source is replaceable (tests, or the application's own monitor
// list); by default the toolkit is asked on the main thread with a bounded wait.
#include <functional>
#include <optional>

#include "platform/display.h"

namespace lv::output {

using MonitorSource = std::function<std::optional<platform::Monitor>()>;

void set_monitor_source(MonitorSource source);
// The primary monitor, or nullopt when the query fails or there is none.
std::optional<platform::Monitor> primary_monitor();

// Whether transparent windows are see-through (a compositing manager runs). Replaceable
// like the monitor source; by default asked on the main thread; unknown counts as yes.
void set_compositing_source(std::function<bool()> source);
bool compositing();

}  // namespace lv::output
