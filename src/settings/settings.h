#pragma once
// The user's settings: the record with its defaults, its two JSON forms (compact for the
// page, indented for the file) and the shared state that holds the current record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/result.h"

namespace lv::settings {

enum class EditMode {
  SeparateWindow,
  InPlace,
  Hybrid,
  InstantSave
};
enum class ThemeMode {
  System,
  Light,
  Dark
};

const char* edit_mode_name(EditMode m);
const char* theme_mode_name(ThemeMode m);

// Both records are blank as constructed; default_shortcut_config() and default_settings()
// give their defaults, from the table of fields (settings/fields.h).
struct ShortcutConfig {
  std::map<std::string, std::string> tool_keys;  // ascending byte order of the key
  std::string global_image;
  std::string global_video;
  std::string global_fullscreen;
  std::string global_window;
  std::string global_video_fullscreen;
  std::string global_video_window;
  std::string global_scroll;
  std::string expand_key;
  std::string ocr_key;
  bool operator==(const ShortcutConfig&) const = default;
};

struct Settings {
  std::string save_folder;
  bool instant_save{};
  bool sound_enabled{};
  bool auto_start{};
  EditMode edit_mode{};
  std::uint32_t gif_fps{};
  std::uint32_t gif_resolution{};
  std::uint32_t gif_colors{};
  ShortcutConfig shortcuts;
  bool onboarding_completed{};
  std::string language;
  bool autostart_migrated{};
  std::uint32_t archive_threshold_gb{};
  bool archive_auto_delete{};
  ThemeMode theme{};
  bool element_snap{};
  bool operator==(const Settings&) const = default;
};

std::map<std::string, std::string> default_tool_keys();
ShortcutConfig default_shortcut_config();
// The Pictures folder with "Screenshots" appended; "./Screenshots" when there is none.
std::string default_save_folder();
// The longest save folder taken (the system's own path limit, less its NUL).
inline constexpr std::size_t kMaxSaveFolderBytes = 4095;
// Whether `folder` can be the save folder: an absolute folder (no NUL, valid UTF-8, no "." or
// ".." part) that exists or can be made, which after its links are resolved lies outside the
// system's folders and the program's own, and is the user's (or is made in a folder of the
// user's, or in a shared folder the user may write in that is no system folder). Else why
// not, in the interface's language, naming the field.
Status check_save_folder(const std::string& folder);
// What of check_save_folder holds a loaded save folder back: its text, and a system or program
// folder among the parts that resolve. A folder that only is not there yet, or lies in a
// folder of another user for now (a disk or a network folder mounted later), is kept: a save
// then fails where the user sees it, and the pages read nothing from it meanwhile.
Status check_loaded_save_folder(const std::string& folder);
Settings default_settings();

// Compact form: no blanks, keys in declaration order (command answers, events).
std::string to_compact_json(const Settings& s);
// Indented form of the file: two spaces per level, no newline after the last brace.
std::string to_indented_json(const Settings& s);

// The shared state with the current settings. Readers copy under the lock and release it
// before slow work.
struct SettingsState {
  explicit SettingsState(Settings s) : settings(std::move(s)) {}
  Guarded<Settings> settings;
};

}  // namespace lv::settings
