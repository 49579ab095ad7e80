#include "ocr/result_window.h"

#include "commands/json_write.h"
#include "platform/windows.h"

namespace lv::ocr {

namespace {

std::function<void(const std::string&)>& decorator() {
  static std::function<void(const std::string&)> fn;
  return fn;
}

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

void set_result_window_decorator(std::function<void(const std::string&)> fn) { decorator() = std::move(fn); }

std::string encode_ocr_result(const OcrResult& r) {
  std::string out;
  json::Object o(out);
  o.field("status", r.status).field("text", r.text);
  o.end();
  return out;
}

OcrResult get_ocr_result_data(OcrWindowState& state) { return state.result.get(); }

void set_ocr_result(OcrWindowState& state, const std::string& status, const std::string& text) {
  OcrResult r{status, text};
  state.result.set(r);
  auto ws = platform::window_service();
  if (ws && ws->exists(kResultLabel)) ws->emit_to(kResultLabel, kResultEvent, encode_ocr_result(r));
}

Status open_ocr_result_window(OcrWindowState& state) {
  const OcrResult busy{"busy", ""};
  state.result.set(busy);
  auto ws = platform::window_service();
  if (!ws) return err("window service unavailable");
  if (ws->exists(kResultLabel)) {
    ws->emit_to(kResultLabel, kResultEvent, encode_ocr_result(busy));
    ws->show(kResultLabel);
    ws->focus(kResultLabel);
    return Status::success();
  }
  if (Status made = ws->create(result_window_options()); !made) return made;
  if (decorator()) decorator()(kResultLabel);
  ws->show(kResultLabel);
  ws->focus(kResultLabel);
  return Status::success();
}

}  // namespace lv::ocr
