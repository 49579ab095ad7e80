#pragma once
// The set-up step that runs once when the main loop is ready, and the main window's rules.
namespace lv::app {

struct StartInfo {
  bool from_autostart = false;
};

void setup_app(const StartInfo& start);
// Creates the main window (hidden; closing hides it). Nothing when it exists already.
void setup_main_window();
// Restores, re-fits when pending, centres, shows and focuses the main window (main thread).
void show_main_window();
// Hides our own visible helper windows of the single-instance class; logs each one.
void hide_stray_helper_windows();

}  // namespace lv::app
