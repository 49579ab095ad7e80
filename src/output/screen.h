#pragma once
// The primary monitor as toasts and the flash need it: its full rectangle in physical
// pixels and its scale, from the display of the context the area was given (tests give a
// stand-in with it, output/desktop.h).
#include <optional>

#include "platform/display.h"

namespace lv::output {

// The primary monitor, or nullopt when the query fails, there is none or the area was never
// given a context.
std::optional<platform::Monitor> primary_monitor();
// The primary one of the display's monitors, or nullopt.
std::optional<platform::Monitor> primary_of(platform::DisplayInfo& display);

// Whether transparent windows are see-through (a compositing manager runs). By default
// asked on the main thread; unknown counts as yes.
bool compositing();

}  // namespace lv::output
