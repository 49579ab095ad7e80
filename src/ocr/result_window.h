#pragma once
// The text-recognition result window `ocr_result`: the state it shows, kept natively so a
// window created or reloaded later finds the current contents, and its three commands.
#include <functional>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/result.h"
#include "ocr/needs.h"
#include "platform/windows.h"

namespace lv::ocr {

inline constexpr const char* kResultLabel = "ocr_result";
inline constexpr const char* kResultEvent = "ocr-result-update";

struct OcrResult {
  std::string status;
  std::string text;
};

struct OcrWindowState {
  Guarded<OcrResult> result;
};

// {"status":…,"text":…}
std::string encode_ocr_result(const OcrResult& r);

OcrResult get_ocr_result_data(OcrWindowState& state);
// Keeps the result and tells an open window of `windows`.
void set_ocr_result(OcrWindowState& state, platform::WindowService& windows, const std::string& status,
                    const std::string& text);
// Marks the state busy and brings the window up (creating it when needed, then decorated
// through `needs`); an error when it could not be created.
Status open_ocr_result_window(OcrWindowState& state, platform::WindowService& windows, Needs& needs);

}  // namespace lv::ocr
