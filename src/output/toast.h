#pragma once
// The toast: a small borderless window near the bottom-right corner of the primary monitor
// announcing a copy, a save or a failure. The native side keeps the latest toast's data,
// creates or refreshes the window; the toast page reads the data and closes its window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/display.h"
#include "platform/windows.h"

namespace lv::output {

struct ToastInfo {
  std::string kind;
  std::string path;
  bool operator==(const ToastInfo&) const = default;
};

// The data of the latest toast (registered in lv::states(), both strings empty at start),
// and until when a library notice shown is not covered by a toast that only says it went
// well.
struct ToastState {
  Guarded<ToastInfo> data;
  Guarded<std::chrono::steady_clock::time_point> notice_until;
};

// The registered ToastState, registered on first use.
ToastState& toast_state();

// Window size by kind, logical units: "copy" 170x48, "error" 240x48, anything else 380x72.
struct SizeD {
  double w, h;
};
SizeD toast_size(const std::string& kind);

struct RectD {
  double x, y, w, h;
};
// The toast's logical rectangle: right - width - 16, bottom - height - 60 of the primary
// monitor's full rectangle (1920 x 1080 without a monitor).
RectD toast_rect(const std::string& kind, const std::optional<platform::Monitor>& primary);

// The next label number (toast_0, toast_1, …); labels are never reused.
std::uint64_t toast_counter();

// "library_pending", "library_unsaved", "library_rebuilt", "library_off": what the library
// could not do. Shown in a window of its own; for as long as it shows, a "copy" or "save"
// toast does not cover it (an error or a warning always shows).
bool is_library_notice(const std::string& kind);

// Stores the data, then refreshes the first visible toast window ("toast-refresh" to all)
// or creates a new one. An error when the window could not be built.
Status show_toast(const std::string& kind, const std::string& path);

// The JSON of the current data: {"kind":…,"path":…}.
std::string toast_data_json();

// Hides, then closes the window (failures ignored).
void hide_and_close_window(const std::string& label);

// close_toast for the calling window: only toast_* windows are closed.
Status close_toast(const std::string& caller_label);

}  // namespace lv::output
