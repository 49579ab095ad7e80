#pragma once
// The capture commands over the program's real areas: snapshot, output, library,
// settings, screen and windows.
#include <functional>
#include <memory>

#include "capture/capture.h"
#include "context/app_context.h"
#include "snapshot/flows.h"

namespace lv::capture {
// Builds the commands over the real areas, binds them in the command table and routes the
// editor windows' "destroyed" events to them. Call once at start, after the window service
// is installed and the shared states are registered.
// `video_busy` answers whether a video capture (its region selection or its frame) is under
// way; a window capture is refused while it is. `ctx` outlives the commands.
std::shared_ptr<CaptureCommands> install_capture_commands(AppContext& ctx, std::function<bool()> video_busy);
// What the snapshot area's flows need of the commands (all but the end of a video region
// selection, which the recording area gives); what the commands went with fails softly.
snapshot::CaptureLinks snapshot_links(std::weak_ptr<CaptureCommands> weak);
}  // namespace lv::capture
