#pragma once
// The shell's view of the running application: the platform services and the area ports
// it was assembled with. One process-wide instance; tests install fakes.
#include <functional>
#include <memory>

#include "app/ports.h"
#include "platform/autostart.h"
#include "platform/display.h"
#include "platform/hotkeys.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace lv::app {

struct Services {
  std::shared_ptr<platform::WindowService> windows;
  std::shared_ptr<platform::Hotkeys> hotkeys;
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::AutoStart> autostart;
  std::shared_ptr<platform::DisplayInfo> display;
  std::shared_ptr<SettingsPort> settings;
  std::shared_ptr<Flows> flows;
  // Starts a detached task (the task runtime; tests run it inline).
  std::function<void(std::function<void()>)> spawn;
  // Runs on the main thread (post-or-run; tests run it inline). False when it was dropped.
  std::function<bool(std::function<void()>)> post_main;
  // Blocks the calling task (the 300 ms wait of the main window's launcher).
  std::function<void(int ms)> sleep_ms;
  // Ends the process (the log is flushed first).
  std::function<void(int code)> exit;
  // Runs `done` once on the main thread when the window's page is on screen, or cannot be
  // any more, or after `limit_ms` (the web-view runtime's first-paint report).
  std::function<void(const std::string& label, int limit_ms, std::function<void()> done)> when_page_painted;
  // Stops answering as the running instance (before a restart) and takes that role back.
  std::function<void()> stop_instance;
  std::function<void()> resume_instance;

  // Set-up steps served by other areas; unset steps are skipped.
  struct SetupSteps {
    std::function<void()> register_area_states;    // recording frame and pipeline states
    std::function<void()> open_library_and_workers;
    std::function<void()> start_display_watcher;
    std::function<void()> prewarm_overlay_window;  // the snapshot area's builder
    std::function<void()> check_crash_report;
  } setup;
};

Services& services();
// Replaces every service (tests); missing members get inert defaults.
void install_services(Services s);

// Shorthands that tolerate missing services.
platform::WindowService* windows();
Flows& flows();

}  // namespace lv::app
