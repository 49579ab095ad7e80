#pragma once
// The engine settings of the program's web context and pages, in one place: the start-up
// bench's bare window (bench/startup_baseline.cpp) is made with the same.
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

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

// The family of the desktop's interface font (GTK's "gtk-font-name"), when it is a font this
// machine has (and not an alias such as "Sans", which fontconfig resolves to another name);
// empty otherwise.
inline std::string interface_font_family() {
  GtkSettings* gs = gtk_settings_get_default();
  if (!gs) return {};
  gchar* name = nullptr;
  g_object_get(gs, "gtk-font-name", &name, nullptr);
  PangoFontDescription* d = name ? pango_font_description_from_string(name) : nullptr;
  g_free(name);
  std::string family = d && pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
  if (d) pango_font_description_free(d);
  if (family.empty() || family.find(',') != std::string::npos) return {};
  FcPattern* want = FcPatternCreate();
  FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* got = FcFontMatch(nullptr, want, &result);
  FcPatternDestroy(want);
  bool installed = false;
  FcChar8* f = nullptr;
  for (int i = 0; got && !installed && FcPatternGetString(got, FC_FAMILY, i, &f) == FcResultMatch; ++i)
    installed = FcStrCmpIgnoreCase(f, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
  if (got) FcPatternDestroy(got);
  return installed ? family : std::string();
}

// The pages' sans-serif is the desktop's interface font, as the toolkit's own windows use:
// the pages name sans-serif alone, so each text style costs the engine one font lookup
// (some 5 ms on a desktop with many fonts) instead of one for every family tried in turn.
inline void apply_interface_font(WebKitSettings* settings) {
  const std::string family = interface_font_family();
  webkit_settings_set_sans_serif_font_family(settings, family.empty() ? "sans-serif" : family.c_str());
}

}  // namespace lv::webview
