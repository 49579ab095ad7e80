// The recording commands bound in the command layer's table.
#include "recording/commands.h"

#include "commands/dispatch.h"
#include "core/task_runtime.h"
#include "imaging/image.h"
#include "platform/gpu.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

void bind_recording_commands() {
  using commands::Answer;
  using commands::Call;
  // Declares the state's type, then touches recording_state(), which creates the object on first
  // use, so that it exists before a command runs.
  commands::declare_state<VideoRecordingState>("VideoRecordingState");
  (void)recording_state();
  commands::bind("check_hw_video_encoder",
                 [](Call&) { return Answer::of(platform::check_hw_video_encoder()); });
  commands::bind("gpu_vendor", [](Call&) { return Answer::text(platform::gpu_vendor()); });
  commands::bind("get_recording_status", [](Call&) {
    auto r = get_recording_status();
    return r ? Answer::text(*r) : Answer::error(r.error());
  });
  // Answers with the path of the file to come, or with the start's error text. The quality may be
  // absent, which counts as "custom".
  commands::bind("start_recording", [](Call& c) {
    auto r = start_recording(c.text("format"), c.flag("audio"), c.opt_text("quality"));
    return r ? Answer::text(*r) : Answer::error(r.error());
  });
  // Answers with the output path without waiting for the file: stop_inner leaves the finishing to
  // another thread.
  commands::bind("stop_recording", [](Call&) { return Answer::text(stop_recording()); });
  // Read on the blocking pool: a long GIF takes its time there, never the main loop's.
  commands::bind("gif_duration_secs", [](Call& c) {
    std::string path = c.text("path");
    return Answer::of(tasks().block_on([path] { return imaging::gif_file_duration_secs(path); }));
  });
  commands::bind("video_capture_allows_gif", [](Call&) { return Answer::of(true); });
  // Lets the front end write into the same trace as the recording, marked by the "front: " prefix.
  commands::bind("debug_event", [](Call& c) {
    append_trace_line("front: ", c.text("msg"));
    return Answer::null();
  });
}

}  // namespace lv::recording
