#pragma once
// The monitor arrangement as a compact value, its comparison with the arrangement the
// capture overlay was built for, the main window's re-fit, and the overlay geometry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "platform/display.h"

namespace lv::app {

struct DisplayFingerprint {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::size_t count = 0;
  std::uint64_t scale_milli = 0;
  bool operator==(const DisplayFingerprint&) const = default;
};

// "DisplayFingerprint { bounds: (x, y, w, h), count: n, scale_milli: s }"
std::string to_string(const DisplayFingerprint& f);


// The virtual-screen rectangle: the system metrics, or the union of the monitors when the
// metrics give no positive size.
platform::ScreenMetrics virtual_screen_rect(const platform::MonitorsResult& monitors,
                                            const platform::ScreenMetrics& metrics);

// Pure: empty when the query failed or listed nothing.
DisplayFingerprint fingerprint_of(const platform::MonitorsResult& monitors,
                                  const platform::ScreenMetrics& metrics);
// Pure: stored none or given count 0 → false; else any field differs.
bool fingerprint_differs(const std::optional<DisplayFingerprint>& stored,
                         const DisplayFingerprint& given);

// Over the installed display service (any thread).
DisplayFingerprint current_display_fingerprint();
bool display_fingerprint_changed(const DisplayFingerprint& f);
// The fingerprint the capture overlay was last built for (the wiring keeps it with the
// snapshot area's overlay states).
void store_overlay_fingerprint(const DisplayFingerprint& f);
std::optional<DisplayFingerprint> stored_overlay_fingerprint();
// Where the fingerprint is kept; unset members use the shell's own store.
struct FingerprintHooks {
  std::function<void(const DisplayFingerprint&)> store;
  std::function<std::optional<DisplayFingerprint>()> load;
};
FingerprintHooks& fingerprint_hooks();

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

// The overlay windows' geometry in logical units.
struct OverlayGeometry {
  double x = 0, y = 0, width = 1920, height = 1080;
  bool operator==(const OverlayGeometry&) const = default;
};
// Pure; `warning` receives the fallback's log line when one was written.
OverlayGeometry overlay_virtual_geometry(const platform::MonitorsResult& monitors,
                                         std::string* warning = nullptr);
OverlayGeometry overlay_virtual_geometry();  // over the display service, logging

// The primary monitor: the one containing (0, 0), else the one marked primary, else the first.
std::optional<std::size_t> primary_index(const std::vector<platform::Monitor>& monitors);
// The primary monitor's scale: 1.0 when there is none or it is not finite and > 0.
double primary_scale(const platform::MonitorsResult& monitors);

// Shortest decimal text that reads back as the same double (1920, 1536.5).
std::string shortest_double(double v);

}  // namespace lv::app
