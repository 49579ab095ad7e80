#pragma once
// The tray icon, its menu with labels in English and Korean, and the menu's actions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ports.h"
#include "core/result.h"
#include "platform/tray.h"

namespace lv::app {

// The label of `key` for `lang` ("en" exactly: English; anything else: Korean); "" for
// an unknown key.
std::string tray_label(std::string_view lang, std::string_view key);

// A window title as a menu label: tabs and line breaks become spaces, white space is
// trimmed, more than 40 characters are cut to 40 and "…" appended.
std::string clean_window_title(std::string_view title);

// "+42" → 42, "-42" → -42; nullopt for "", "+", "42a", " 42" or out of range.
std::optional<std::int64_t> read_window_handle(std::string_view rest);

enum class WindowMenuKind {
  Capture,
  Record
};

// Pure builders: the whole menu for a language, shortcut texts and window lists.
std::vector<platform::MenuItem> tray_menu_for(
    std::string_view lang, const std::array<std::string, kShortcutKindCount>& shortcuts,
    const Result<std::vector<WindowEntry>>& capture_windows,
    const Result<std::vector<WindowEntry>>& record_windows);
// A list that could not be read shows as no window.
platform::MenuItem window_submenu_for(WindowMenuKind kind, std::string_view lang,
                                      const Result<std::vector<WindowEntry>>& windows);

// Over the installed services.
std::vector<platform::MenuItem> build_tray_menu();
Status build_tray_icon();
void rebuild_tray_menu();  // failures keep the old menu
void set_ui_language(const std::string& lang);


// The built-in 64 × 64 RGBA icon.
platform::TrayImage tray_icon_image();

void handle_tray_menu_event(const std::string& id);
// The icon's own activation: shows the main window (through the main thread's queue).
void handle_tray_activation();
void open_settings_from_tray(const std::string& tab);

// Escapes like a string literal, in double quotes (for the "[tray-menu] event id=" line).
std::string quoted_id(std::string_view id);

inline constexpr const char* kTrayId = "main-tray";

}  // namespace lv::app
