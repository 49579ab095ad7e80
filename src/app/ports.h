#pragma once
// What the shell needs of the areas it assembles, as small interfaces. The real forms are
// adapters over those areas (assembly/program.cpp); tests use fakes. An area that has not landed is
// served by the "unavailable" forms, which log and do nothing.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/accelerator.h"
#include "core/result.h"
#include "platform/tray.h"

namespace lv::app {

// The members of the settings record that the shell reads or changes.
struct ShellSettings {
  bool onboarding_completed = false;
  bool autostart_migrated = false;
  bool auto_start = false;
  std::array<std::string, kShortcutKindCount> shortcuts;  // by ShortcutKind
  std::vector<std::string> editor_keys;                   // tool keys, expand key, OCR key
};

ShellSettings default_shell_settings();

class SettingsPort {
 public:
  virtual ~SettingsPort() = default;
  // Reads settings.json (defaults when missing or unreadable); never fails.
  virtual ShellSettings load() = 0;
  // Registers the settings state with these values (the rest of the record as loaded).
  virtual void register_state(const ShellSettings& s) = 0;
  // A copy of the registered state; nullopt before it is registered.
  virtual std::optional<ShellSettings> current() = 0;
  // Changes the registered state under its lock (no-op before registration).
  virtual void update(const std::function<void(ShellSettings&)>& change) = 0;
  // Saves a copy of the whole registered record.
  virtual Status save() = 0;
  // Saves `s` over the loaded record before any state is registered (start-up migration).
  virtual Status save_loaded(const ShellSettings& s) = 0;
};

struct WindowEntry {
  std::string title;
  std::int64_t handle = 0;
  std::optional<platform::TrayImage> icon;
};

// The capture, recording and library operations the entry flows start. Each is the body of
// a task (the flows start them detached) or a call on the caller's thread, as noted.
class Flows {
 public:
  virtual ~Flows() = default;
  // Snapshot and overlays.
  virtual Status precapture_screen() = 0;  // caller's thread
  virtual void activate_region_overlay() = 0;
  virtual void run_full_screen_grab(std::uint64_t monitor) = 0;
  virtual void run_virtual_screen_grab() = 0;
  virtual void capture_monitor_during_selection(std::uint64_t monitor) = 0;
  virtual void capture_all_monitors_during_selection() = 0;
  virtual void cancel_then_open_window_picker() = 0;
  virtual void build_window_picker(const std::string& url, const std::string& title) = 0;
  virtual void build_scroll_picker(double x, double y, double w, double h) = 0;
  // Caller's thread; an error when the list could not be read.
  virtual Result<std::vector<WindowEntry>> enumerate_windows() = 0;
  virtual void capture_window_from_tray(std::int64_t hwnd) = 0;
  // Capture session.
  virtual void restart_region_selection() = 0;
  // Scrolling capture's UI-element worker (caller's thread, never waits).
  virtual void prewarm_uia_worker() = 0;
  // Library.
  virtual void open_archive_window() = 0;
  // Recording (caller's thread).
  virtual bool region_selecting() = 0;
  virtual bool frame_active() = 0;
  virtual bool recording() = 0;
  // A recording whose panel is not on the screen (its frame fills its monitor), and the
  // recording's one stop request.
  virtual bool recording_panel_hidden() = 0;
  virtual void stop_recording() = 0;
  virtual void start_video_region() = 0;
  virtual void start_video_fullscreen(std::uint64_t monitor) = 0;
  virtual Status start_video_window(std::int64_t hwnd) = 0;
  virtual std::uint64_t primary_monitor_index() = 0;
  virtual void stop_video_overlay() = 0;
  // Clipboard hand-off before the process ends (bounded wait).
  virtual void hand_off_clipboard() = 0;
};

// Every operation logs that it is not available yet and does nothing; queries answer
// "nothing there": the flows of a program whose areas are not wired (tests of the app core).
class UnavailableFlows : public Flows {
 public:
  Status precapture_screen() override;
  void activate_region_overlay() override;
  void run_full_screen_grab(std::uint64_t) override;
  void run_virtual_screen_grab() override;
  void capture_monitor_during_selection(std::uint64_t) override;
  void capture_all_monitors_during_selection() override;
  void cancel_then_open_window_picker() override;
  void build_window_picker(const std::string&, const std::string&) override;
  void build_scroll_picker(double, double, double, double) override;
  Result<std::vector<WindowEntry>> enumerate_windows() override;
  void capture_window_from_tray(std::int64_t) override;
  void restart_region_selection() override;
  void prewarm_uia_worker() override {}
  void open_archive_window() override;
  bool region_selecting() override { return false; }
  bool frame_active() override { return false; }
  bool recording() override { return false; }
  bool recording_panel_hidden() override { return false; }
  void stop_recording() override {}
  void start_video_region() override;
  void start_video_fullscreen(std::uint64_t) override;
  Status start_video_window(std::int64_t) override;
  std::uint64_t primary_monitor_index() override { return 0; }
  void stop_video_overlay() override;
  void hand_off_clipboard() override {}
};

// Logs "[app] {what}: not available in this build" once per call.
void log_unavailable(const std::string& what);

}  // namespace lv::app
