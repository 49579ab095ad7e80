#include "settings/settings.h"

#include <filesystem>

#include "commands/json_write.h"
#include "core/paths.h"
#include "settings/fields.h"

namespace lv::settings {

const char* edit_mode_name(EditMode m) {
  const auto i = static_cast<std::size_t>(m);
  return i < fields::kEditModeNames.size() ? fields::kEditModeNames[i].data() : "hybrid";
}

const char* theme_mode_name(ThemeMode m) {
  const auto i = static_cast<std::size_t>(m);
  return i < fields::kThemeNames.size() ? fields::kThemeNames[i].data() : "system";
}

std::map<std::string, std::string> default_tool_keys() {
  return {{"rect", "r"}, {"circle", "o"}, {"arrow", "a"}, {"line", "l"},     {"pen", "p"},
          {"text", "t"}, {"number", "n"}, {"blur", "m"},  {"highlight", "h"}};
}

ShortcutConfig default_shortcut_config() {
  return fields::record_of<ShortcutConfig>(fields::shortcut_fields(), [](const auto& f) { return f.initial(); });
}

std::string default_save_folder() {
  auto pictures = paths::special_dir(paths::Special::Pictures);
  if (pictures.empty()) return "./Screenshots";
  // Folder names are kept as the bytes the system gave; the JSON writer replaces bytes
  // that are not UTF-8.
  return (pictures / "Screenshots").string();
}

Status check_save_folder(const std::string& folder) {
  if (folder.empty()) return err("save_folder: no folder given");
  if (!std::filesystem::path(folder).is_absolute()) return err("save_folder: not an absolute folder: " + folder);
  return Status::success();
}

Settings default_settings() {
  return fields::record_of<Settings>(fields::settings_fields(), [](const auto& f) { return f.initial(); });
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

void write_value(Writer& w, std::string_view key, const std::string& v) { w.str(key, v); }
void write_value(Writer& w, std::string_view key, bool v) { w.flag(key, v); }
void write_value(Writer& w, std::string_view key, std::uint32_t v) { w.num(key, v); }
void write_value(Writer& w, std::string_view key, EditMode v) { w.str(key, edit_mode_name(v)); }
void write_value(Writer& w, std::string_view key, ThemeMode v) { w.str(key, theme_mode_name(v)); }
void write_value(Writer& w, std::string_view key, const std::map<std::string, std::string>& v) {
  w.key(key);
  w.open();
  for (const auto& [k, text] : v) w.str(k, text);
  w.close();
}

// The fields of `table` from `r`, as the members of an object.
template <class Record, class Table>
void write_fields(Writer& w, const Record& r, const Table& table);

void write_value(Writer& w, std::string_view key, const ShortcutConfig& v) {
  w.key(key);
  write_fields(w, v, fields::shortcut_fields());
}

template <class Record, class Table>
void write_fields(Writer& w, const Record& r, const Table& table) {
  w.open();
  fields::for_each(table, [&](const auto& f) { write_value(w, f.key, r.*f.member); });
  w.close();
}

std::string write_settings(const Settings& s, bool pretty) {
  Writer w(pretty);
  write_fields(w, s, fields::settings_fields());
  return w.take();
}

}  // namespace

std::string to_compact_json(const Settings& s) { return write_settings(s, false); }
std::string to_indented_json(const Settings& s) { return write_settings(s, true); }

}  // namespace lv::settings
