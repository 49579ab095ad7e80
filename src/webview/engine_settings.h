#pragma once
// The engine settings of the program's web context and pages, in one place: the start-up
// bench's bare window (bench/startup_baseline.cpp) is made with the same.
#include <webkit2/webkit2.h>

namespace lv::webview {

// The web process gives back what it caches (decoded snapshots, previews, script garbage)
// once it holds more than a few tens of megabytes, and is never killed for its size.
// The caller frees it.
inline WebKitMemoryPressureSettings* new_memory_pressure_settings() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 128);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 2);
  return pressure;
}

// What every page may do and how it is painted.
inline void apply_page_settings(WebKitSettings* settings) {
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The pages are flat 2D and composited by nobody: no GL paints them.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace lv::webview
