#pragma once
// The capture overlay: one web-view window (`overlay_main`, page "/?mode=overlay") that
// covers the virtual screen for the whole run, its handshake with the page, activation
// with recovery, pinning of its placement and zoom, and the display fingerprint it was
// built for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/snapshot.h"
#include "snapshot/states.h"

namespace lv::snapshot {

inline constexpr const char* kOverlayLabel = "overlay_main";

bool is_overlay_label(const std::string& label);
// Labels of the open overlay windows.
std::vector<std::string> overlay_windows();

// Commands of the overlay page (synchronous, main thread).
void overlay_ready(const std::string& caller_label);
void overlay_alive();
void overlay_frame_ready(const std::string& caller_label, std::uint64_t session_id);
void set_overlay_aot(bool on);

void cloak_overlay_windows();
void clear_overlay_panes_ready();

// The next activation session id (1, 2, 3 ...; never 0).
std::uint64_t next_overlay_session();
// The script that tells the page to activate; the kind travels JSON-encoded. `backdrop`:
// the window shows the snapshot beneath the page, which then draws only over it.
std::string overlay_activation_script(const std::optional<std::string>& kind, std::uint64_t session,
                                      bool backdrop = false);

// Display fingerprint of this moment, and whether it differs from the overlay's.
DisplayFingerprint current_display_fingerprint();
bool display_fingerprint_changed(const DisplayFingerprint& now);

// Rectangle and scale of the overlay for the held snapshot (or the live virtual screen).
struct OverlayGeometry {
  ScreenRect rect;
  double scale = 1.0;
};
OverlayGeometry overlay_geometry_from_snapshot();

// Placement and zoom pinning. `apply` waits at most 1 s; `detached` does the work inline
// without waiting on anything.
double normalize_scale(double s);
void pin_overlay_window(const std::string& label, const ScreenRect& target, double scale);
void apply_overlay_dpi(const std::string& label, const ScreenRect& target, double scale);
void pin_webview_raster_scale_detached(const std::string& label, const ScreenRect& target, double scale);

// Builds `overlay_main` over the overlay geometry (logical, placed in physical pixels),
// cloaked and transparent to the mouse, gives it the program's icon (the window_icon of the
// area's links) and records the fingerprint.
void prewarm_overlay_window();
// Reveals the overlay at its pinned geometry and lets it take the mouse.
void reveal_overlay_window(const std::string& label);

// Activates the overlay for a new snapshot, rebuilding it once when it does not answer.
// True when the page acknowledged the frame and the window is revealed and focused.
bool activate_overlay_with_recovery(const std::optional<std::string>& kind);
// The image-region entry's task after a successful snapshot.
void activate_region_overlay();

}  // namespace lv::snapshot
