#pragma once
// start_scroll_capture: refuses while a recording or another capture holds the system,
// converts the page's region to frame pixels, shows the progress panel, runs the capture on
// the blocking pool and then saves, copies, announces and files the long image.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/services.h"
#include "commands/records.h"
#include "core/result.h"
#include "core/shared_states.h"
#include "platform/windows.h"
#include "scroll_capture/capture.h"

namespace lv::scroll {

struct ScrollServices {
  std::function<bool()> video_capture_busy;
  // The virtual screen's left and top (physical pixels) and the primary monitor's scale.
  std::function<std::pair<std::int32_t, std::int32_t>()> virtual_origin;
  std::function<double()> primary_scale;
  std::function<std::optional<platform::PixelRect>(platform::WindowId)> window_bounds;
  std::function<void(platform::WindowId)> show_progress;
  std::function<void()> close_progress;
  // The capture itself (blocking); it calls `show_panel` once the target draws off-screen.
  std::function<CaptureOutcome(platform::WindowId, std::optional<FrameRect>, bool auto_trim,
                               std::function<void()> show_panel)>
      run_capture;
  // Runs blocking work on the blocking pool and waits for it; its exceptions come back.
  std::function<void(std::function<void()>)> block_on;
  // Starts work that nobody waits for (toast; library filing).
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::function<void()>)> spawn_blocking;
  std::function<std::string()> new_uuid;
  // Output and library steps, shared with the image captures.
  capture::Services out;
};

// The page's logical region as frame pixels of the window; none when it is dropped (no
// window bounds, or smaller than 16 physical pixels either way).
std::optional<FrameRect> convert_region(const commands::ScrollRegion& r, std::int32_t vx, std::int32_t vy,
                                        double scale, const std::optional<platform::PixelRect>& bounds);
// The toast's kind for a finished capture: "save", or the kind of the warning it carries
// ("save_unverified", "save_partial", "save_partial_unverified").
std::string scroll_toast_kind(const StitchResult& r);
// A scale factor as the command uses it: 1.0 unless finite and above 0.
double usable_scale(double s);

Status start_scroll_capture(ScrollServices& sv, CaptureInProgress& guard, std::int64_t hwnd,
                            const std::optional<commands::ScrollRegion>& region, std::optional<bool> auto_trim);

// The progress panel's top-left corner in logical pixels for a target centred at (cx, cy).
struct PanelPlace {
  double x = 835, y = 22;
};
PanelPlace progress_panel_place(const Result<std::vector<platform::Monitor>>& monitors, std::int32_t cx,
                                std::int32_t cy, double scale);

}  // namespace lv::scroll
