/*
 * Declares the commands as rows of plain text and turns them into the sorted list that lookups
 * search. The first call to command_table() runs build(), which copies each row, splits its
 * parameter text at the semicolons and has parse_param() decode the pieces. The result is kept in
 * a function-local static, so later calls get the same list. find_command() searches it by halves,
 * which depends on that sort. A piece that cannot be parsed throws out of the first call, not at
 * program load.
 */
#include "commands/table.h"

#include <algorithm>
#include <stdexcept>

namespace lv::commands {

namespace {

// One command as written in the rows below. Fields are filled by position, so their order must
// match the rows, and a new field belongs at the end with a default, as max_body has.
struct Row {
  const char* name;
  // Pieces are separated by ';' and stay in declared order. A piece is a bare word (app, window,
  // raw), a state as key(Type), or an argument as key:type, where a closing '?' marks it optional.
  // An empty text means no parameters.
  const char* params;  // "app; guard(CaptureInProgress); x:int32; region:ScrollRegion?"
  Runs runs;
  const char* answer;
  const char* owner;
  // Rows that leave it out get 0; update_settings is the one that sets it, to 64 * 1024 = 65536
  // bytes.
  std::uint64_t max_body = 0;
};

constexpr Runs M = Runs::Main;
constexpr Runs T = Runs::Task;

// clang-format off
const Row kRows[] = {
  {"archive_auto_delete_status", "app; thresholdGb:uint32", T, "AutoDeleteStatus", "archive"},
  {"archive_usage", "app", T, "ArchiveUsage", "archive"},
  {"can_open_url", "url:text", M, "bool", "output"},
  {"cancel_capture", "app; guard(CaptureInProgress)", T, "null", "capture"},
  {"cancel_editor", "app; guard(CaptureInProgress); editorState(EditorState)", T, "null", "capture"},
  {"capture_full_screen", "app; guard(CaptureInProgress); monitorIndex:uint64", T, "null", "capture"},
  {"capture_virtual_screen", "app; guard(CaptureInProgress)", T, "null", "capture"},
  {"capture_window", "app; guard(CaptureInProgress); hwnd:int64", T, "null", "capture"},
  {"check_for_update", "", M, "text", "app"},
  {"check_hw_video_encoder", "", M, "bool", "recording"},
  {"check_screen_recording_permission", "", M, "true", "commands"},
  {"close_editor", "app; guard(CaptureInProgress); editorState(EditorState)", T, "null", "capture"},
  {"close_toast", "window", T, "null", "output"},
  {"complete_capture", "app; editorState(EditorState); pngBytes:bytes; saveFile:bool", T, "text or null", "capture"},
  {"complete_capture_composite", "app; snapState(SnapshotState); raw", T, "null", "capture"},
  {"complete_capture_rgba", "app; snapState(SnapshotState); raw", T, "null", "capture"},
  {"confirm_capture", "app; guard(CaptureInProgress); x:int32; y:int32; width:uint32; height:uint32", T, "null", "capture"},
  {"copy_capture", "app; uuid:text", T, "null", "archive"},
  {"copy_capture_path", "app; path:text", T, "null", "archive"},
  {"copy_snapshot_region", "app; snapState(SnapshotState); x:float64; y:float64; w:float64; h:float64", T, "null", "capture"},
  {"copy_text_to_clipboard", "app; text:text", T, "null", "output"},
  {"crop_snapshot_region", "snapState(SnapshotState); x:float64; y:float64; w:float64; h:float64", T, "text", "capture"},
  {"debug_event", "app; msg:text", M, "null", "recording"},
  {"delete_capture", "app; uuid:text", T, "null", "archive"},
  {"elements_under_cursor", "app", T, "ElementHits or null", "scroll_capture"},
  {"export_capture_as", "app; src:text; dest:text", T, "null", "archive"},
  {"finalize_delete", "app; uuid:text", T, "null", "archive"},
  {"get_editor_image_path", "state(EditorState)", T, "EditorImageInfo", "capture"},
  {"get_ocr_result_data", "state(OcrWindowState)", T, "OcrResult", "ocr"},
  {"get_recording_status", "state(VideoRecordingState)", M, "RecordingStatus", "recording"},
  {"get_settings", "state(SettingsState)", M, "Settings", "settings"},
  {"get_snapshot_path", "snapState(SnapshotState); cache(JpegCache)", T, "text", "capture"},
  {"get_toast_data", "state(ToastState)", T, "ToastData", "output"},
  {"get_video_overlay_rect", "state(VideoOverlayState)", M, "VideoRect or null", "recording"},
  {"gif_duration_secs", "path:text", T, "number", "recording"},
  {"gpu_vendor", "", M, "text", "recording"},
  {"hold_keyboard", "window; on:bool", M, "bool", "app"},
  {"install_update", "app; window", M, "text", "app"},
  {"installed_font_family", "family:text; lang:text?", T, "text", "output"},
  {"is_packaged_build", "", M, "bool", "app"},
  {"library_summary", "app; mediaType:text?; pinnedOnly:bool; search:text?; sourceApp:text?; since:int64?", T, "LibrarySummary", "archive"},
  {"list_captures", "app; mediaType:text?; pinnedOnly:bool; search:text?; offset:uint32; limit:uint32; sourceApp:text?; since:int64?; order:text?", T, "array of CaptureRow", "archive"},
  {"list_monitors", "app", T, "array of MonitorEntry", "capture"},
  {"list_windows", "", T, "array of WindowEntry", "capture"},
  {"move_to_trash", "app; path:text", T, "null", "output"},
  {"ocr_image_png", "pngBytes:bytes", T, "text", "ocr"},
  {"ocr_snapshot_region", "snapState(SnapshotState); x:float64; y:float64; w:float64; h:float64", T, "text", "ocr"},
  {"open_archive", "app", T, "null", "archive"},
  {"open_capture_in_editor", "app; guard(CaptureInProgress); editorState(EditorState); uuid:text; force:bool", T, "null", "archive"},
  {"open_capture_in_preview", "app; uuid:text", T, "null", "archive"},
  {"open_editor_from_inplace", "app; guard(CaptureInProgress); x:float64; y:float64; w:float64; h:float64; anns:text", T, "null", "capture"},
  {"open_file", "path:text", T, "null", "output"},
  {"open_folder", "path:text", T, "null", "output"},
  {"open_ocr_result_window", "app", T, "null", "ocr"},
  {"open_screen_recording_settings", "", M, "null", "commands"},
  {"overlay_alive", "alive(OverlayAlive)", M, "null", "snapshot"},
  {"overlay_frame_ready", "window; frameReady(OverlayFrameReady); sessionId:uint64", M, "null", "snapshot"},
  {"overlay_ready", "window; ready(OverlayReady); panes(OverlayPanesReady)", M, "null", "snapshot"},
  {"pick_save_folder", "app", T, "text or null", "settings"},
  {"recapture", "app; guard(CaptureInProgress); editorState(EditorState)", T, "null", "snapshot"},
  {"recent_captures", "app; limit:uint32", T, "array of CaptureRow", "archive"},
  {"request_overlay_layout", "app; state(VideoOverlayState)", M, "null", "recording"},
  {"request_screen_recording_permission", "", M, "true", "commands"},
  {"reset_global_shortcuts", "app; state(SettingsState)", M, "GlobalShortcutSet", "app"},
  {"restart_app", "", M, "never answers", "app"},
  {"restore_capture", "app; uuid:text", T, "null", "archive"},
  {"save_with_dialog", "app; editorState(EditorState); pngBytes:bytes", T, "text or null", "capture"},
  {"send_feedback", "app; message:text?; includeLogs:bool", T, "text", "diagnostics"},
  {"set_auto_start", "app; state(SettingsState); enable:bool", M, "bool", "app"},
  {"set_capture_memo", "app; uuid:text; memo:text?", T, "null", "archive"},
  {"set_editor_dirty", "editorState(EditorState); dirty:bool", M, "null", "capture"},
  {"set_global_shortcut", "app; state(SettingsState); which:text; combo:text", M, "text", "app"},
  {"set_ocr_result", "app; status:text; text:text", T, "null", "ocr"},
  {"set_overlay_aot", "app; on:bool", M, "null", "snapshot"},
  {"set_ui_language", "app; state(UiLang); lang:text", M, "null", "app"},
  {"snapshot_region_dims", "snapState(SnapshotState); x:float64; y:float64; w:float64; h:float64", M, "array [width, height, scale]", "snapshot"},
  {"start_capture_from_main", "app; kind:text; monitorIndex:uint64?", T, "null", "app"},
  {"start_recording", "app; format:text; audio:bool; quality:text?", M, "text", "recording"},
  {"start_scroll_capture", "app; guard(CaptureInProgress); hwnd:int64; region:ScrollRegion?; autoTrim:bool?", T, "null", "scroll_capture"},
  {"start_video_overlay", "app; state(VideoOverlayState); rect:VideoRect; ratio:VideoRatio?", M, "null", "recording"},
  {"start_video_window", "app; hwnd:int64", M, "null", "app"},
  {"stop_recording", "app; state(VideoRecordingState)", M, "text", "recording"},
  {"stop_video_overlay", "app; state(VideoOverlayState)", M, "null", "recording"},
  {"take_pending_video_format", "state(PendingVideoFormat)", M, "text or null", "app"},
  {"toggle_pin", "app; uuid:text", T, "bool", "archive"},
  {"update_settings", "app; state(SettingsState); newSettings:Settings", M, "Settings", "settings", kMaxSettingsRequestBytes},
  {"video_capture_allows_gif", "", M, "true", "recording"},
  {"video_overlay_adjustable", "state(VideoOverlayState)", M, "bool", "recording"},
  {"video_overlay_begin_drag", "app; kind:text", M, "null", "recording"},
  {"video_overlay_end_drag", "app", M, "null", "recording"},
  {"video_overlay_set_ratio", "app; state(VideoOverlayState); ratio:VideoRatio?", M, "null", "recording"},
  {"video_overlay_set_recording", "app; state(VideoOverlayState); recording:bool", M, "null", "recording"},
  {"video_overlay_update_rect", "app; state(VideoOverlayState); rect:VideoRect", M, "null", "recording"},
  {"vrov_alive", "state(VideoOverlayState)", M, "null", "recording"},
  {"window_under_cursor", "app", T, "WindowHit or null", "scroll_capture"},
};
// clang-format on

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Spaces alone give an empty string, which build() skips; tabs and line breaks are not removed.
  return std::string(s);
}

// Decodes one piece of a row's parameter text. The bare words are compared first, then '(' is
// looked for, then ':'. The comparisons are exact and a leading space would end up in the key, so
// build() has to trim the piece first.
ParamSpec parse_param(const std::string& text) {
  ParamSpec p;
  if (text == "app") {
    p.kind = ParamKind::App;
    p.key = "app";
    return p;
  }
  if (text == "window") {
    p.kind = ParamKind::Window;
    p.key = "window";
    return p;
  }
  if (text == "raw") {
    p.kind = ParamKind::Raw;
    // The key differs from the word in the row: "raw" is stored under "request".
    p.key = "request";
    return p;
  }
  if (auto open = text.find('('); open != std::string::npos) {
    p.kind = ParamKind::State;
    p.key = text.substr(0, open);
    // Relies on ')' being the last character. For "guard(CaptureInProgress)", 24 characters with
    // '(' at 5, the key is "guard" and the type is the 24 - 5 - 2 = 17 characters from position 6.
    p.type_name = text.substr(open + 1, text.size() - open - 2);
    return p;
  }
  auto colon = text.find(':');
  if (colon == std::string::npos) throw std::logic_error("bad parameter " + text);
  p.kind = ParamKind::Named;
  p.key = text.substr(0, colon);
  std::string type = text.substr(colon + 1);
  // The mark has to come off before the type is compared: "ScrollRegion?" becomes optional with
  // type "ScrollRegion", and "uint64?" would otherwise match no scalar name below.
  if (!type.empty() && type.back() == '?') {
    p.optional = true;
    type.pop_back();
  }
  if (type == "text") p.type = ArgType::Text;
  else if (type == "bool") p.type = ArgType::Bool;
  else if (type == "int32") p.type = ArgType::I32;
  else if (type == "uint32") p.type = ArgType::U32;
  else if (type == "int64") p.type = ArgType::I64;
  else if (type == "uint64") p.type = ArgType::U64;
  else if (type == "float64") p.type = ArgType::F64;
  else if (type == "bytes") p.type = ArgType::Bytes;
  else {
    // Whatever is not a scalar name is kept as a record type, such as VideoRect or Settings. A new
    // scalar type needs its own branch above, or its arguments would be marked as records.
    p.type = ArgType::Record;
    p.type_name = type;
  }
  return p;
}

// Makes one CommandSpec per row. Parameters keep the order in which the row names them, while the
// commands are sorted at the end, so a row may be added anywhere.
std::vector<CommandSpec> build() {
  std::vector<CommandSpec> out;
  for (const Row& r : kRows) {
    CommandSpec c;
    c.name = r.name;
    c.runs = r.runs;
    c.answer = r.answer;
    c.owner = r.owner;
    c.max_body = r.max_body;
    std::string_view ps = r.params;
    while (!ps.empty()) {
      auto semi = ps.find(';');
      std::string part = trim(ps.substr(0, semi));
      if (!part.empty()) c.params.push_back(parse_param(part));
      // Ends the loop after the last piece. npos + 1 wraps to 0, so remove_prefix would take
      // nothing off and the same piece would be parsed without end.
      if (semi == std::string_view::npos) break;
      ps.remove_prefix(semi + 1);
    }
    out.push_back(std::move(c));
  }
  // Orders names byte by byte, as find_command() compares them; the two must stay alike or lookups
  // would miss names. Names have to be unique, since equal ones end up in no particular order and
  // a lookup returns just one.
  std::sort(out.begin(), out.end(),
            [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
  return out;
}

}  // namespace

// Concurrent first calls wait until the list is complete. Nothing changes it afterwards, so
// references and pointers into it stay valid until statics are destroyed. If build() throws, the
// static stays unset and the next call tries again.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build();
  return table;
}

// The length test must follow the rows: open_file has 9 bytes and
// request_screen_recording_permission 35. A command with a shorter or longer name would be in the
// table yet come back as null until the bounds are widened. The pointer returned belongs to the
// table, not to the caller.
const CommandSpec* find_command(std::string_view name) {
  // Names are 9 to 35 bytes long; anything else matches nothing at once.
  if (name.size() < 9 || name.size() > 35) return nullptr;
  const auto& t = command_table();
  auto it = std::lower_bound(t.begin(), t.end(), name,
                             [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first name not below the one sought, which need not be equal:
  // "open_files" lands on open_folder. A name past the last row gives end(), which must be tested
  // before it is read.
  if (it == t.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace lv::commands
