/*
 * Turns logical rectangles into physical pixels, fills in the shared options of floating windows
 * and checks event names, keeping no state.
 */
#include "platform/windows.h"

#include <cctype>
#include <cmath>

namespace lv::platform {

Rect scaled_rect(double x, double y, double width, double height, double scale) {
  // Position and size are rounded separately, halves away from zero: at scale 1.5, x 1 and width 1
  // both give 2.
  auto px = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
  return Rect{px(x), px(y), px(width), px(height)};
}

WindowOptions floating_window(std::string label, std::string url, Rect bounds) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.bounds = bounds;
  o.focused = false;
  o.decorations = false;
  o.resizable = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  return o;
}

bool valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  // Read as unsigned char because std::isalnum is undefined for negative values, which UTF-8 bytes
  // can give.
  for (unsigned char c : event)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}
}  // namespace lv::platform
