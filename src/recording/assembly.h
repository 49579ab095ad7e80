#pragma once
#include "context/app_context.h"

// The recording area over the program's real areas: the core's hooks and the frame's link to
// the core.
namespace lv::recording {
// Installs the real forms of the recording core's hooks over the program's areas, and
// registers VideoRecordingState. Run after the capture area's assembly; `ctx` outlives them.
void install_recording(AppContext& ctx);
struct FrameCore;
// Fills what the recording frame needs of the core: the trace log, the status, the stop
// request and window_capture_rect.
void link_frame_to_core(FrameCore& core);
}  // namespace lv::recording
