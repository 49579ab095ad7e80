#pragma once
// The desktop the snapshot area reads (monitors, copies of the screen, other programs'
// windows and their elements), from the program's context, and what the rest of the program
// does for the area (its links). Both are kept with the run's states when the area is given
// them, so the overlay, the flows and the display watcher reach them from whichever thread
// they run on.
#include <functional>
#include <string>

#include "context/app_context.h"
#include "snapshot/flows.h"

namespace lv::snapshot {

// What the program's assembly gives the area beside the context; an empty one does nothing.
struct SnapshotLinks {
  // The capture session area's part of the capture flows (see CaptureLinks).
  CaptureLinks capture;
  // The shell's way of giving one of our windows the program's icon.
  std::function<void(const std::string& label)> window_icon;
  // The shell's refit of the main window, posted to the main thread by the shell itself.
  std::function<void()> refit;
};

struct SnapshotDesktop {
  SnapshotDesktop(AppContext& c, SnapshotLinks l) : ctx(c), links(std::move(l)) {}
  AppContext& ctx;
  SnapshotLinks links;
};

// Keeps `ctx` (which outlives the area) and `links` in its states for the area's use; the
// first ones given stay.
void give_snapshot_context(AppContext& ctx, SnapshotLinks links);
// The links given, or empty ones while the area was never given any.
SnapshotLinks snapshot_links();
// The platform of the context given; stops the program when the area was never given one.
const platform::Platform& snapshot_platform();
// The program's own windows of that platform, never null.
std::shared_ptr<platform::WindowService> snapshot_windows();

}  // namespace lv::snapshot
