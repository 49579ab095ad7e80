#include "settings/settings.h"

#include <filesystem>

#include "commands/json_write.h"
#include "core/paths.h"

namespace lv::settings {

const char* edit_mode_name(EditMode m) {
  switch (m) {
    case EditMode::SeparateWindow: return "separate_window";
    case EditMode::InPlace: return "in_place";
    case EditMode::Hybrid: return "hybrid";
    case EditMode::InstantSave: return "instant_save";
  }
  return "hybrid";
}

const char* theme_mode_name(ThemeMode m) {
  switch (m) {
    case ThemeMode::System: return "system";
    case ThemeMode::Light: return "light";
    case ThemeMode::Dark: return "dark";
  }
  return "system";
}

std::map<std::string, std::string> default_tool_keys() {
  return {{"rect", "r"}, {"circle", "o"}, {"arrow", "a"}, {"line", "l"},     {"pen", "p"},
          {"text", "t"}, {"number", "n"}, {"blur", "m"},  {"highlight", "h"}};
}

ShortcutConfig default_shortcut_config() {
  ShortcutConfig c;
  c.tool_keys = default_tool_keys();
  c.global_image = "Ctrl+Alt+C";
  c.global_video = "Ctrl+Alt+R";
  c.global_fullscreen = "Ctrl+Alt+A";
  c.global_window = "Ctrl+Alt+W";
  c.global_video_fullscreen = "Ctrl+Shift+Alt+A";
  c.global_video_window = "Ctrl+Shift+Alt+W";
  c.global_scroll = "Ctrl+Alt+L";
  c.expand_key = "e";
  c.ocr_key = "x";
  return c;
}

std::string default_save_folder() {
  auto pictures = paths::special_dir(paths::Special::Pictures);
  if (pictures.empty()) return "./Screenshots";
  // Folder names are kept as the bytes the system gave; the JSON writer replaces bytes
  // that are not UTF-8.
  return (pictures / "Screenshots").string();
}

std::optional<std::string> save_folder_problem(const std::string& folder) {
  if (folder.empty()) return std::string("save_folder: no folder given");
  if (!std::filesystem::path(folder).is_absolute())
    return "save_folder: not an absolute folder: " + folder;
  return std::nullopt;
}

Settings default_settings() {
  Settings s;
  s.save_folder = default_save_folder();
  s.shortcuts = default_shortcut_config();
  return s;
}

namespace {

// Writes the record once for both forms; `indent` < 0 gives the compact form.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) { out_.reserve(1024); }
  std::string take() { return std::move(out_); }

  void open() {
    out_ += '{';
    ++level_;
    first_ = true;
  }
  void close() {
    --level_;
    if (!first_ && pretty_) newline();
    out_ += '}';
    first_ = false;
  }
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_) newline();
    json::write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    json::write_string(out_, v);
  }
  void flag(std::string_view k, bool v) {
    key(k);
    json::write_bool(out_, v);
  }
  void num(std::string_view k, std::uint32_t v) {
    key(k);
    json::write_uint(out_, v);
  }
  // After a nested object opened as a member, the next member needs its comma.
  void opened_member() { first_ = true; }

 private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * 2, ' ');
  }
  std::string out_;
  bool pretty_;
  int level_ = 0;
  bool first_ = true;
};

std::string write_settings(const Settings& s, bool pretty) {
  Writer w(pretty);
  w.open();
  w.str("save_folder", s.save_folder);
  w.flag("instant_save", s.instant_save);
  w.flag("sound_enabled", s.sound_enabled);
  w.flag("auto_start", s.auto_start);
  w.str("edit_mode", edit_mode_name(s.edit_mode));
  w.num("gif_fps", s.gif_fps);
  w.num("gif_resolution", s.gif_resolution);
  w.num("gif_colors", s.gif_colors);
  w.key("shortcuts");
  w.open();
  w.key("tool_keys");
  w.open();
  for (const auto& [k, v] : s.shortcuts.tool_keys) w.str(k, v);
  w.close();
  const ShortcutConfig& c = s.shortcuts;
  w.str("global_image", c.global_image);
  w.str("global_video", c.global_video);
  w.str("global_fullscreen", c.global_fullscreen);
  w.str("global_window", c.global_window);
  w.str("global_video_fullscreen", c.global_video_fullscreen);
  w.str("global_video_window", c.global_video_window);
  w.str("global_scroll", c.global_scroll);
  w.str("expand_key", c.expand_key);
  w.str("ocr_key", c.ocr_key);
  w.close();
  w.flag("onboarding_completed", s.onboarding_completed);
  w.str("language", s.language);
  w.flag("autostart_migrated", s.autostart_migrated);
  w.num("archive_threshold_gb", s.archive_threshold_gb);
  w.flag("archive_auto_delete", s.archive_auto_delete);
  w.str("theme", theme_mode_name(s.theme));
  w.flag("element_snap", s.element_snap);
  w.close();
  return w.take();
}

}  // namespace

std::string to_compact_json(const Settings& s) { return write_settings(s, false); }
std::string to_indented_json(const Settings& s) { return write_settings(s, true); }

}  // namespace lv::settings
