/*
 * Keeps the latest recognition result in guarded state and mirrors it to the result window as JSON
 * events. Opening stores "busy" and set_ocr_result later replaces it. Both store before they emit,
 * so a page that loads too late for an event can still fetch the current contents through
 * get_ocr_result_data.
 */
#include "ocr/result_window.h"

#include "commands/json_write.h"
#include "platform/windows.h"

namespace lv::ocr {

namespace {

platform::WindowOptions result_window_options() {
  platform::WindowOptions o;
  o.label = kResultLabel;
  o.url = "/?mode=ocr_result";
  o.title = "Lumivane";
  o.width = 480;
  o.height = 400;
  o.min_width = 360;
  o.min_height = 260;
  o.resizable = true;
  o.visible = false;  // shown once set up
  o.transparent = false;
  o.decorations = false;
  o.focused = true;
  return o;  // no bounds: centred on the primary monitor
}

}  // namespace

std::string encode_ocr_result(const OcrResult& r) {
  std::string out;
  json::Object o(out);
  o.field("status", r.status).field("text", r.text);
  o.end();
  return out;
}

OcrResult get_ocr_result_data(OcrWindowState& state) { return state.result.get(); }

void set_ocr_result(OcrWindowState& state, platform::WindowService& windows, const std::string& status,
                    const std::string& text) {
  OcrResult r{status, text};
  state.result.set(r);
  if (windows.exists(kResultLabel)) windows.emit_to(kResultLabel, kResultEvent, encode_ocr_result(r));
}

Status open_ocr_result_window(OcrWindowState& state, platform::WindowService& windows, Needs& needs) {
  const OcrResult busy{"busy", ""};
  state.result.set(busy);
  platform::WindowService* ws = &windows;
  // A window already open is reused: the busy event replaces its old text before it is raised.
  if (ws->exists(kResultLabel)) {
    ws->emit_to(kResultLabel, kResultEvent, encode_ocr_result(busy));
    ws->show(kResultLabel);
    ws->focus(kResultLabel);
    return Status::success();
  }
  // No event follows a creation, since the busy state is already stored for the new page to fetch.
  if (Status made = ws->create(result_window_options()); !made) return made;
  // The window is still hidden here, so it is decorated before it first appears.
  needs.decorate_window(kResultLabel);
  ws->show(kResultLabel);
  ws->focus(kResultLabel);
  return Status::success();
}

}  // namespace lv::ocr
