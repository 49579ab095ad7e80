// The capture commands in the command table, each bound over the one CaptureCommands.
#include "capture/commands.h"

#include "commands/dispatch.h"
#include "commands/json_write.h"

namespace lv::capture {

namespace {

using commands::Answer;
using commands::Call;

// A success carries no value, so the page receives null; a failure passes its text on unchanged.
Answer status(const Status& s) { return s ? Answer::null() : Answer::error(s.error()); }

// An empty optional is a success, not an error: a capture completed without saving and a dismissed
// save dialog both arrive here with no path. Only a failed Result becomes an error answer, so the
// page can tell the two apart.
Answer path_or_null(const Result<std::optional<std::string>>& r) {
  if (!r) return Answer::error(r.error());
  return Answer::opt_text(r.value());
}

// For results that are already serialized JSON. A plain string, such as the one from
// crop_snapshot_region, goes through Answer::text instead.
Answer json_or_error(const Result<std::string>& r) {
  return r ? Answer::json(r.value()) : Answer::error(r.error());
}

}  // namespace

void bind_commands(std::shared_ptr<CaptureCommands> cmd) {
  commands::declare_state<CaptureInProgress>("CaptureInProgress");
  commands::declare_state<EditorState>("EditorState");
  // C is only a reference, but each [C] capture copies the shared_ptr itself, so every bound
  // handler holds its own share of the one CaptureCommands after this function returns.
  auto& C = cmd;
  commands::bind("confirm_capture", [C](Call& c) {
    return status(C->confirm_capture(c.i32("x"), c.i32("y"), c.u32("width"), c.u32("height")));
  });
  commands::bind("cancel_capture", [C](Call&) {
    C->cancel_capture();
    return Answer::null();
  });
  commands::bind("open_editor_from_inplace", [C](Call& c) {
    return status(C->open_editor_from_inplace(c.f64("x"), c.f64("y"), c.f64("w"), c.f64("h"), c.text("anns")));
  });
  commands::bind("get_editor_image_path",
                 [C](Call& c) { return json_or_error(C->get_editor_image_path(c.window_label())); });
  commands::bind("open_capture_in_editor", [C](Call& c) {
    return status(C->open_capture_in_editor(c.text("uuid"), c.flag("force")));
  });
  // The window is identified by the label of the call, not by an argument the page supplies; the
  // other commands that act for a calling editor window do the same.
  commands::bind("set_editor_dirty", [C](Call& c) {
    C->set_editor_dirty(c.window_label(), c.flag("dirty"));
    return Answer::null();
  });
  commands::bind("close_editor", [C](Call& c) {
    C->close_editor(c.window_label());
    return Answer::null();
  });
  commands::bind("cancel_editor", [C](Call&) {
    C->cancel_editor();
    return Answer::null();
  });
  commands::bind("complete_capture", [C](Call& c) {
    return path_or_null(C->complete_capture(c.window_label(), c.take_bytes("pngBytes"), c.flag("saveFile")));
  });
  commands::bind("save_with_dialog", [C](Call& c) {
    return path_or_null(C->save_with_dialog(c.window_label(), c.take_bytes("pngBytes")));
  });
  // The pixels travel as the raw request body and their size in the headers, so the whole request
  // is read instead of named arguments. The last argument is true when the body did not come as
  // JSON; the method refuses the call otherwise.
  commands::bind("complete_capture_rgba", [C](Call& c) {
    const auto& r = c.request();
    return status(C->complete_capture_rgba(r.headers, r.body, !r.json_body));
  });
  commands::bind("complete_capture_composite", [C](Call& c) {
    const auto& r = c.request();
    return status(C->complete_capture_composite(r.headers, r.body, !r.json_body));
  });
  commands::bind("copy_snapshot_region", [C](Call& c) {
    return status(C->copy_snapshot_region(c.f64("x"), c.f64("y"), c.f64("w"), c.f64("h")));
  });
  commands::bind("crop_snapshot_region", [C](Call& c) {
    auto r = C->crop_snapshot_region(c.f64("x"), c.f64("y"), c.f64("w"), c.f64("h"));
    return r ? Answer::text(r.value()) : Answer::error(r.error());
  });
  commands::bind("capture_window", [C](Call& c) { return status(C->capture_window_by_hwnd(c.i64("hwnd"))); });
  commands::bind("list_windows", [C](Call&) { return json_or_error(C->list_windows()); });
  commands::bind("capture_full_screen",
                 [C](Call& c) { return status(C->grab_full_screen(c.u64("monitorIndex"))); });
  commands::bind("capture_virtual_screen", [C](Call&) { return status(C->grab_virtual_screen()); });
  commands::bind("list_monitors", [C](Call&) { return json_or_error(C->list_monitors()); });
}

}  // namespace lv::capture
