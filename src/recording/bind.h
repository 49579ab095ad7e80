#pragma once
namespace lv::recording {
// Binds the hardware queries the settings panel and the recording start ask:
// check_hw_video_encoder (a JSON boolean) and gpu_vendor (a JSON string).
void bind_recording_commands();
}  // namespace lv::recording
