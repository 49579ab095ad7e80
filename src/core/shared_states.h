#pragma once
// Small shared states that several areas read and write, registered once at start in
// lv::states(). Each area's own states (SnapshotState, EditorState, SettingsState, ...)
// live with that area.
#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "core/background.h"
#include "core/guarded.h"

namespace lv {

// Held while an image capture flow runs (taken by compare-and-swap); while held, capture
// commands answer "E_CAPTURE_BUSY" and the region shortcut restarts the selection, and
// background work gives way (core/background.h).
struct CaptureInProgress {
  std::atomic<bool> held{false};
  // Takes the flag; false when it was already held.
  bool try_take() {
    bool expected = false;
    if (!held.compare_exchange_strong(expected, true)) return false;
    background::capture_started();
    return true;
  }
  void release() {
    if (held.exchange(false)) background::capture_ended();
  }
  bool is_held() const { return held.load(); }
};

// Language of native texts (tray, dialogs, window titles): "en" selects English, any other
// value Korean. Starts as "ko"; the shell sets it from the locale until a page names its
// language (core/ui_lang.h). `titles` keeps, per window label, the English and Korean title
// of windows whose native title follows the language.
struct UiLang {
  Guarded<std::string> lang{std::string("ko")};
  Guarded<std::map<std::string, std::pair<std::string, std::string>>> titles;
  bool english() { return lang.get() == "en"; }
};

// Set after a display change so the shell refits the main window.
struct MainWindowNeedsResize {
  std::atomic<bool> value{false};
};

// An output format ("mp4") handed from a recording started without the region overlay to
// the recording panel.
struct PendingVideoFormat {
  Guarded<std::optional<std::string>> format;
};

}  // namespace lv
