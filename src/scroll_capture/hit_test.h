#pragma once
// window_under_cursor: the window under the pointer and the scrollable area the UI-element
// worker proposes, in the pickers' logical page coordinates.
#include <optional>

#include "commands/records.h"
#include "platform/window_list.h"
#include "snapshot/window_list.h"

namespace lv::scroll {

// The answer from its parts: the hit, its bounds, the virtual-screen origin, the scale and
// the worker's answer (none when it did not come in time).
std::optional<commands::WindowHit> compose_window_hit(const snapshot::TopWindow& hit, const platform::PixelRect& frame,
                                                      std::int32_t ox, std::int32_t oy, double scale,
                                                      const std::optional<std::vector<platform::PixelRect>>& scroll);
std::optional<commands::WindowHit> window_under_cursor();

}  // namespace lv::scroll
