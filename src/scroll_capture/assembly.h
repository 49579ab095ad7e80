#pragma once
#include "capture/services.h"

// The scrolling capture over the program's real areas: its commands bound, its windows (the
// scroll picker and the progress panel) built through the window service.
namespace lv::scroll {
// Binds start_scroll_capture and window_under_cursor. `out` are the capture commands'
// services (output, library, settings): a long image is finished as other captures are.
void install_scroll_capture(capture::Services out);
// Builds the scroll picker over the virtual screen (x, y, w, h: logical, for the log line).
void build_scroll_picker_window(double x, double y, double w, double h);
void show_scroll_progress(long long hwnd);
void close_scroll_progress();
}  // namespace lv::scroll
