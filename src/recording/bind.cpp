/*
 * Puts two hardware queries into the command table; each call asks the platform layer afresh and
 * no state is kept here.
 */
#include "recording/bind.h"

#include "commands/dispatch.h"
#include "platform/gpu.h"

namespace lv::recording {

void bind_recording_commands() {
  using commands::Answer;
  commands::bind("check_hw_video_encoder",
                 [](commands::Call&) { return Answer::of(platform::check_hw_video_encoder()); });
  commands::bind("gpu_vendor",
                 [](commands::Call&) { return Answer::text(platform::gpu_vendor()); });
}

}  // namespace lv::recording
