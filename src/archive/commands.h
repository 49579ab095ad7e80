#pragma once
#include "archive/hooks.h"
#include "context/app_context.h"

namespace lv::archive {

// Binds the library's commands to the command layer: recent_captures, delete_capture,
// finalize_delete, toggle_pin, set_capture_memo, export_capture_as, copy_capture_path,
// archive_usage and open_archive. Call once at start, before the first window opens; gives
// the library `ctx`, which outlives the bindings, and what it needs from its neighbours.
void bind_archive_commands(AppContext& ctx, Hooks hooks);

}  // namespace lv::archive
