#pragma once
// The scrolling capture over the program's real areas: its commands bound, its windows (the
// scroll picker and the progress panel) built through the window service.
namespace lv::scroll {
// Binds start_scroll_capture and window_under_cursor. Call once, after the capture commands
// are installed.
void install_scroll_capture();
// Builds the scroll picker over the virtual screen (x, y, w, h: logical, for the log line).
void build_scroll_picker_window(double x, double y, double w, double h);
void show_scroll_progress(long long hwnd);
void close_scroll_progress();
}  // namespace lv::scroll
