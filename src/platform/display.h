#pragma once
// Monitors and the virtual screen. On X11 the monitors come from RandR 1.5 and every
// monitor's scale is the desktop's integer window scale (GDK's), the same number the page
// sees as devicePixelRatio. Callable from any thread: the Linux implementation uses the
// snapshot area's own XCB connection, never GDK.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

struct Monitor {
  std::int32_t x = 0, y = 0;             // physical pixels of the virtual screen
  std::uint32_t width = 0, height = 0;   // physical pixels
  double scale = 1.0;                    // device pixels per logical pixel
  bool primary_hint = false;             // the system's own "primary" mark (RandR)
  std::string name;
  bool contains(std::int64_t px, std::int64_t py) const {
    return px >= x && py >= y && px < std::int64_t(x) + width && py < std::int64_t(y) + height;
  }
};

// The virtual screen as the system reports it (the root window on X11); width or height 0
// when it could not be read.
struct ScreenMetrics {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

class DisplayInfo {
 public:
  virtual ~DisplayInfo() = default;
  // Enumeration order; an error when the query failed.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual ScreenMetrics screen_metrics() = 0;
};

// The smallest box holding every monitor, with 64-bit edges so that no sum overflows; all
// zero for an empty list.
struct MonitorUnion {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};
inline MonitorUnion monitors_union(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return {};
  MonitorUnion u{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (const auto& m : monitors) {
    u.left = std::min<std::int64_t>(u.left, m.x);
    u.top = std::min<std::int64_t>(u.top, m.y);
    u.right = std::max<std::int64_t>(u.right, std::int64_t(m.x) + m.width);
    u.bottom = std::max<std::int64_t>(u.bottom, std::int64_t(m.y) + m.height);
  }
  return u;
}

// The primary monitor: the one containing (0, 0), else the one the system marks primary,
// else the first; none for an empty list.
std::optional<std::size_t> primary_monitor_index(const std::vector<Monitor>& monitors);

// The capture overlay's rectangle in logical units (physical / the primary monitor's scale):
// the monitors' union, or the primary monitor when that is not a sane size (1 to 32767 on
// each side; `warning` then receives the fallback's log line), or 0, 0, 1920 x 1080 when no
// monitor is known.
struct OverlayGeometry {
  double x = 0, y = 0, width = 1920, height = 1080;
  bool operator==(const OverlayGeometry&) const = default;
};
OverlayGeometry overlay_virtual_geometry(const Result<std::vector<Monitor>>& monitors, std::string* warning = nullptr);
// Shortest decimal text that reads back as the same double (1920, 1536.5).
std::string shortest_double(double v);

}  // namespace lv::platform
