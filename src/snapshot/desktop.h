#pragma once
// The desktop the snapshot area reads (monitors, copies of the screen, other programs'
// windows and their elements), from the program's context. The context is kept with the
// run's states when the area is given it, so the overlay, the flows and the display watcher
// reach it from whichever thread they run on.
#include "context/app_context.h"

namespace lv::snapshot {

struct SnapshotDesktop {
  explicit SnapshotDesktop(AppContext& c) : ctx(c) {}
  AppContext& ctx;
};

// Keeps `ctx` (which outlives the area) in its states for the area's use; the first one
// given stays.
void give_snapshot_context(AppContext& ctx);
// The platform of the context given; stops the program when the area was never given one.
const platform::Platform& snapshot_platform();
// The program's own windows of that platform, never null.
std::shared_ptr<platform::WindowService> snapshot_windows();

}  // namespace lv::snapshot
