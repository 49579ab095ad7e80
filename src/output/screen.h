#pragma once
// The primary monitor as toasts and the flash need it: its full rectangle in physical
// pixels and its scale. The program's assembly sets the source (the platform's monitors);
// tests set their own.
#include <functional>
#include <optional>

#include "platform/display.h"

namespace lv::output {

using MonitorSource = std::function<std::optional<platform::Monitor>()>;

void set_monitor_source(MonitorSource source);
// The primary monitor, or nullopt when the query fails, there is none or no source was set.
std::optional<platform::Monitor> primary_monitor();
// The primary one of the display's monitors, or nullopt (the program's source).
std::optional<platform::Monitor> primary_of(platform::DisplayInfo& display);

// Whether transparent windows are see-through (a compositing manager runs). Replaceable
// like the monitor source; by default asked on the main thread; unknown counts as yes.
void set_compositing_source(std::function<bool()> source);
bool compositing();

}  // namespace lv::output
