/*
 * Supplies the default shell settings and the flows of a program whose areas are not wired.
 * Operations here that return nothing just log a warning; those that return a Status or Result
 * give an error, so that a caller does not go on as if the work had been done.
 */
#include "app/ports.h"

#include "core/log.h"

namespace lv::app {

ShellSettings default_shell_settings() {
  ShellSettings s;
  // Slots are filled through index_of, so the order of kinds() does not matter; the other members
  // keep the values given in the struct.
  for (auto& k : kinds()) s.shortcuts[index_of(k.kind)] = k.default_text;
  return s;
}

void log_unavailable(const std::string& what) {
  log::target("screen_capture_lib").warn("[app] {}: not available in this build", what);
}

Status UnavailableFlows::precapture_screen() {
  log_unavailable("precapture_screen");
  return err("screen snapshot not available");
}
void UnavailableFlows::activate_region_overlay() { log_unavailable("activate_region_overlay"); }
void UnavailableFlows::run_full_screen_grab(std::uint64_t) { log_unavailable("run_full_screen_grab"); }
void UnavailableFlows::run_virtual_screen_grab() { log_unavailable("run_virtual_screen_grab"); }
void UnavailableFlows::capture_monitor_during_selection(std::uint64_t) {
  log_unavailable("capture_monitor_during_selection");
}
void UnavailableFlows::capture_all_monitors_during_selection() {
  log_unavailable("capture_all_monitors_during_selection");
}
void UnavailableFlows::cancel_then_open_window_picker() {
  log_unavailable("cancel_then_open_window_picker");
}
void UnavailableFlows::build_window_picker(const std::string&, const std::string&) {
  log_unavailable("build_window_picker");
}
void UnavailableFlows::build_scroll_picker(double, double, double, double) {
  log_unavailable("scroll capture");
}
Result<std::vector<WindowEntry>> UnavailableFlows::enumerate_windows() {
  // An error rather than an empty list, which would read as a desktop with no windows. Nothing is
  // logged here, unlike in the other methods below and above.
  return err("window list not available");
}
void UnavailableFlows::capture_window_from_tray(std::int64_t) {
  log_unavailable("capture_window_from_tray");
}
void UnavailableFlows::restart_region_selection() { log_unavailable("restart_region_selection"); }
void UnavailableFlows::open_archive_window() { log_unavailable("open_archive_window"); }
void UnavailableFlows::start_video_region() { log_unavailable("screen recording (region)"); }
void UnavailableFlows::start_video_fullscreen(std::uint64_t) {
  log_unavailable("screen recording (full screen)");
}
Status UnavailableFlows::start_video_window(std::int64_t) {
  log_unavailable("screen recording (window)");
  return err("screen recording not available");
}
void UnavailableFlows::stop_video_overlay() { log_unavailable("stop_video_overlay"); }

}  // namespace lv::app
