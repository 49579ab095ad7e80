#pragma once
// Watches the display configuration every 700 ms and asks for an overlay rebuild (and a
// main-window refit) once per change.
#include <cstdint>

#include "snapshot/states.h"

namespace lv::snapshot {

class DisplayWatcher {
 public:
  // One comparison (the body of each 700 ms poll).
  void poll(const DisplayFingerprint& now);
  bool previous_changed() const { return previous_changed_; }
  std::uint32_t failed_enumerations() const { return failed_; }

 private:
  bool previous_changed_ = false;
  std::uint32_t failed_ = 0;
};

// Sets MainWindowNeedsResize and asks the shell to refit the main window (the refit of the
// area's links, snapshot/desktop.h).
void schedule_main_window_refit();

// The endless watcher loop; start once as a task (spawn_display_watcher does).
[[noreturn]] void watch_display_configuration();
void spawn_display_watcher();

}  // namespace lv::snapshot
