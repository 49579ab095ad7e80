// The recording frame's commands bound in the command layer's table.
#include "recording/frame/commands.h"

#include "commands/dispatch.h"
#include "recording/frame/frame.h"

namespace lv::recording {

namespace {
using commands::Answer;
using commands::Call;

// Turns a layout result into an answer: null on success, the error text otherwise.
Answer done(const Status& laid) { return laid ? Answer::null() : Answer::error(laid.error()); }
}  // namespace

// Each handler unpacks its arguments from the call and forwards them to the frame function of the
// same name. Commands that can fail while laying out answer through done(); the others answer null
// or their value.
void bind_frame_commands() {
  commands::declare_state<VideoOverlayState>("VideoOverlayState");
  // The ratio may be left out, which passes an empty optional on. The null answer does not wait
  // for the frame to appear: the first layout happens later, on the watchdog's task.
  commands::bind("start_video_overlay", [](Call& c) {
    start_video_overlay(c.record<VideoRect>("rect"), c.opt_record<VideoRatio>("ratio"));
    return Answer::null();
  });
  commands::bind("stop_video_overlay", [](Call&) {
    stop_video_overlay();
    return Answer::null();
  });
  commands::bind("get_video_overlay_rect",
                 [](Call&) { return Answer::json(commands::to_json(get_video_overlay_rect())); });
  commands::bind("request_overlay_layout", [](Call&) { return done(request_overlay_layout()); });
  commands::bind("video_overlay_set_ratio",
                 [](Call& c) { return done(video_overlay_set_ratio(c.opt_record<VideoRatio>("ratio"))); });
  commands::bind("video_overlay_adjustable", [](Call&) { return Answer::of(video_overlay_adjustable()); });
  commands::bind("video_overlay_update_rect",
                 [](Call& c) { return done(video_overlay_update_rect(c.record<VideoRect>("rect"))); });
  commands::bind("video_overlay_set_recording",
                 [](Call& c) { return done(video_overlay_set_recording(c.flag("recording"))); });
  // The page reports its drags; nothing native follows them.
  commands::bind("video_overlay_begin_drag", [](Call&) { return Answer::null(); });
  commands::bind("video_overlay_end_drag", [](Call&) { return Answer::null(); });
  // Sets the flag ping_video_overlay() waits for. Without this call the watchdog takes the page
  // for hung and rebuilds its window.
  commands::bind("vrov_alive", [](Call&) {
    vrov_alive();
    return Answer::null();
  });
}

}  // namespace lv::recording
