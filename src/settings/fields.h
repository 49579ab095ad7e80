#pragma once
// The settings record's fields, each written once, in the order of both JSON forms: its key,
// its member and its default, and for a field a document may leave out with another value
// than the default, that value. The decoders read a field and the writer writes it by its
// member's type; default_settings() and missing_settings() take their values from here. A new
// setting is a member of the record and one row in the table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "settings/settings.h"

namespace lv::settings::fields {

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  T value{};             // the default, unless `make` makes it
  T (*make)() = nullptr;  // for a default that depends on the system
  std::optional<T> missing;

  T initial() const { return make ? make() : value; }
  // What a document that leaves the field out gives.
  T missing_value() const { return missing ? *missing : initial(); }
  Field when_missing(T v) const {
    Field f = *this;
    f.missing = std::move(v);
    return f;
  }
};

template <class Record, class T>
Field<Record, T> field(std::string_view key, T Record::*member, std::type_identity_t<T> value) {
  return {key, member, std::move(value), nullptr, std::nullopt};
}
template <class Record, class T>
Field<Record, T> field(std::string_view key, T Record::*member, T (*make)()) {
  return {key, member, T{}, make, std::nullopt};
}

// The variants' names, in the order of the enumerations.
inline constexpr std::array<std::string_view, 4> kEditModeNames = {"separate_window", "in_place", "hybrid",
                                                                   "instant_save"};
inline constexpr std::array<std::string_view, 3> kThemeNames = {"system", "light", "dark"};
inline const auto& variant_names(EditMode) { return kEditModeNames; }
inline const auto& variant_names(ThemeMode) { return kThemeNames; }

inline const auto& shortcut_fields() {
  using C = ShortcutConfig;
  static const auto table = std::tuple{
      field("tool_keys", &C::tool_keys, default_tool_keys),
      field("global_image", &C::global_image, "Ctrl+Alt+C"),
      field("global_video", &C::global_video, "Ctrl+Alt+R"),
      field("global_fullscreen", &C::global_fullscreen, "Ctrl+Alt+A"),
      field("global_window", &C::global_window, "Ctrl+Alt+W"),
      field("global_video_fullscreen", &C::global_video_fullscreen, "Ctrl+Shift+Alt+A"),
      field("global_video_window", &C::global_video_window, "Ctrl+Shift+Alt+W"),
      field("global_scroll", &C::global_scroll, "Ctrl+Alt+L"),
      field("expand_key", &C::expand_key, "e"),
      field("ocr_key", &C::ocr_key, "x"),
  };
  return table;
}

inline const auto& settings_fields() {
  using S = Settings;
  static const auto table = std::tuple{
      field("save_folder", &S::save_folder, default_save_folder).when_missing(""),
      field("instant_save", &S::instant_save, true),
      field("sound_enabled", &S::sound_enabled, true),
      field("auto_start", &S::auto_start, true).when_missing(false),
      field("edit_mode", &S::edit_mode, EditMode::Hybrid),
      field("gif_fps", &S::gif_fps, 15),
      field("gif_resolution", &S::gif_resolution, 50),
      field("gif_colors", &S::gif_colors, 128),
      field("shortcuts", &S::shortcuts, default_shortcut_config),
      field("onboarding_completed", &S::onboarding_completed, false),
      field("language", &S::language, "system"),
      field("autostart_migrated", &S::autostart_migrated, false),
      field("archive_threshold_gb", &S::archive_threshold_gb, 10),
      field("archive_auto_delete", &S::archive_auto_delete, false),
      field("theme", &S::theme, ThemeMode::System),
      field("element_snap", &S::element_snap, true),
  };
  return table;
}

// Calls `f(row)` for every row, in order.
template <class Table, class F>
void for_each(const Table& table, F&& f) {
  std::apply([&](const auto&... row) { (f(row), ...); }, table);
}

// `f(row)` for the row at `index` (below the row count).
template <class Table, class F>
bool with_field(const Table& table, std::size_t index, F&& f) {
  bool result = false;
  std::size_t i = 0;
  for_each(table, [&](const auto& row) {
    if (i++ == index) result = f(row);
  });
  return result;
}

template <class Table>
std::array<std::string_view, std::tuple_size_v<Table>> keys(const Table& table) {
  return std::apply([](const auto&... row) { return std::array{row.key...}; }, table);
}

// The record with every field at `value_of(row)`.
template <class Record, class Table, class V>
Record record_of(const Table& table, V&& value_of) {
  Record r;
  for_each(table, [&](const auto& row) { r.*row.member = value_of(row); });
  return r;
}

}  // namespace lv::settings::fields
