#pragma once
namespace lv::recording {
// Binds the recording frame's commands (start_video_overlay ... vrov_alive).
void bind_frame_commands();
}  // namespace lv::recording
