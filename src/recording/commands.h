#pragma once
namespace lv::recording {
// Binds the recording commands: start_recording, stop_recording, get_recording_status,
// video_capture_allows_gif, debug_event, and the hardware queries the settings panel and the
// recording start ask (check_hw_video_encoder, gpu_vendor).
void bind_recording_commands();
}  // namespace lv::recording
