// The snapshot area's commands bound in the command layer's table.
#include "snapshot/commands.h"

#include "commands/dispatch.h"
#include "commands/json_write.h"
#include "snapshot/desktop.h"
#include "snapshot/element_snap.h"
#include "snapshot/flows.h"
#include "snapshot/overlay.h"
#include "snapshot/regions.h"
#include "snapshot/states.h"

namespace lv::snapshot {

// Each binding is a thin adapter: it takes its arguments by name from the Call, runs the area's
// function and turns the result into an Answer. The lambdas capture nothing, so they hold neither
// `ctx` nor `links`.
void bind_snapshot_commands(AppContext& ctx, SnapshotLinks links) {
  using commands::Answer;
  using commands::Call;
  register_snapshot_states();
  // Comes before the first bind, so no command of this area can be dispatched without its context.
  // `links` is moved away here and must not be used further down.
  give_snapshot_context(ctx, std::move(links));
  commands::declare_state<SnapshotState>("SnapshotState");
  commands::declare_state<JpegCache>("JpegCache");
  commands::declare_state<OverlayReady>("OverlayReady");
  commands::declare_state<OverlayAlive>("OverlayAlive");
  commands::declare_state<OverlayFrameReady>("OverlayFrameReady");
  commands::declare_state<OverlayPanesReady>("OverlayPanesReady");
  commands::declare_state<CaptureInProgress>("CaptureInProgress");

  commands::bind("overlay_ready", [](Call& c) {
    // The label comes from the call itself and not from a named argument, so a page does not pass
    // it.
    overlay_ready(c.window_label());
    return Answer::null();
  });
  commands::bind("overlay_alive", [](Call&) {
    overlay_alive();
    return Answer::null();
  });
  commands::bind("overlay_frame_ready", [](Call& c) {
    overlay_frame_ready(c.window_label(), c.u64("sessionId"));
    return Answer::null();
  });
  commands::bind("set_overlay_aot", [](Call& c) {
    set_overlay_aot(c.flag("on"));
    return Answer::null();
  });
  // Answers with a bare array in the fixed order width, height, scale, for example [300,200,1.5];
  // the caller reads the values by position. An empty result becomes an error instead of an array
  // of zeros.
  commands::bind("snapshot_region_dims", [](Call& c) {
    auto d = snapshot_region_dims(c.state<SnapshotState>("snapState"), c.f64("x"), c.f64("y"), c.f64("w"),
                                  c.f64("h"));
    if (!d) return Answer::error("no snapshot");
    std::string out = "[";
    lv::json::write_uint(out, d->width);
    out += ',';
    lv::json::write_uint(out, d->height);
    out += ',';
    lv::json::write_double(out, d->scale);
    out += ']';
    return Answer::json(out);
  });
  commands::bind("get_snapshot_path", [](Call&) {
    auto r = get_snapshot_path();
    return r.ok() ? Answer::text(*r) : Answer::error(r.error());
  });
  commands::bind("get_snapshot_picture", [](Call&) {
    auto r = get_snapshot_picture();
    return r.ok() ? Answer::text(*r) : Answer::error(r.error());
  });
  commands::bind("elements_under_cursor", [](Call&) { return Answer::json(element_hits_json(elements_under_cursor())); });
  // Only success or the error text goes back; a successful recapture carries no data.
  commands::bind("recapture", [](Call&) {
    Status again = recapture();
    return again ? Answer::null() : Answer::error(again.error());
  });
}

}  // namespace lv::snapshot
