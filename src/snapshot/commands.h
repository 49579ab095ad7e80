#pragma once
// Binds the snapshot area's commands in the command layer: overlay_ready, overlay_alive,
// overlay_frame_ready, set_overlay_aot, snapshot_region_dims, get_snapshot_path, get_snapshot_picture,
// elements_under_cursor and recapture. Registers the area's states first and gives the area
// `ctx`, which outlives the bindings, and `links` (snapshot/desktop.h).
#include "context/app_context.h"
#include "snapshot/desktop.h"

namespace lv::snapshot {
void bind_snapshot_commands(AppContext& ctx, SnapshotLinks links);
}
