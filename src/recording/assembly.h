#pragma once
#include "context/app_context.h"

// The recording area over the program's real areas: the core's hooks and the frame's link to
// the core.
namespace lv::recording {
// Installs the real forms of the recording core's hooks over the program's areas, and
// registers VideoRecordingState. Run after the capture area's assembly; `ctx` outlives them.
void install_recording(AppContext& ctx);
// Clears region_selecting of the recording frame installed (the selection overlay and the
// capture area end a video region selection through the snapshot area's links to this).
void end_video_region_selection();
struct FrameCore;
// Fills what the recording frame needs of the core: the trace log, the status, the stop
// request and window_capture_rect.
void link_frame_to_core(FrameCore& core);
}  // namespace lv::recording
