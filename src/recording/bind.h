#pragma once
#include "context/app_context.h"

namespace lv::recording {
// Binds the recording commands: start_recording, stop_recording, get_recording_status,
// video_capture_allows_gif, debug_event, and the hardware queries the settings panel and the
// recording start ask (check_hw_video_encoder, gpu_vendor).
void bind_recording_commands();
// Installs the real forms of the recording core's hooks over the program's areas, and
// registers VideoRecordingState. Run after the capture area's assembly; `ctx` outlives them.
void install_recording(AppContext& ctx);
struct FrameCore;
// Fills what the recording frame needs of the core: the trace log, the status, the stop
// request and window_capture_rect.
void link_frame_to_core(FrameCore& core);
}  // namespace lv::recording
