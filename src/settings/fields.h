#pragma once
// The settings record's fields, each written once, in the order of both JSON forms: its key,
// its member and its default, and for a field a document may leave out with another value
// than the default, that value; and what the field may hold (its limits, with the name the
// user knows it by). The decoders read a field and the writer writes it by its member's type;
// default_settings() and missing_settings() take their values from here, and the same limits
// refuse a change from the page and repair a loaded file (settings/limits.h). A new setting is
// a member of the record and one row in the table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "settings/settings.h"

namespace lv::settings::fields {

// What a field may hold. Counts lie within [min, max]; texts (and each key and value of a map)
// hold at most max_bytes bytes and, with `among`, are one of its values; maps hold at most
// max_entries entries; `check` is a text's own test, answering its refusal, and `load_check`
// the part of it that a loaded value must pass (none: all of `check`).
struct Limits {
  std::uint32_t min = 0;
  std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  std::size_t max_bytes = 0;  // 0: none
  std::size_t max_entries = 0;  // 0: none
  const std::string_view* among = nullptr;
  std::size_t among_count = 0;
  Status (*check)(const std::string&) = nullptr;
  Status (*load_check)(const std::string&) = nullptr;
};

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  T value{};             // the default, unless `make` makes it
  // clang-format off
  T (*make)() = nullptr;  // for a default that depends on the system
  // clang-format on
  std::optional<T> missing;
  Limits limits{};
  std::string_view label_en{}, label_ko{};  // the name the user knows the field by

  T initial() const { return make ? make() : value; }
  // What a document that leaves the field out gives.
  T missing_value() const { return missing ? *missing : initial(); }
  Field when_missing(T v) const {
    Field f = *this;
    f.missing = std::move(v);
    return f;
  }
  Field named(std::string_view en, std::string_view ko) const {
    Field f = *this;
    f.label_en = en;
    f.label_ko = ko;
    return f;
  }
  Field within(std::uint32_t lo, std::uint32_t hi) const {
    Field f = *this;
    f.limits.min = lo;
    f.limits.max = hi;
    return f;
  }
  Field at_most_bytes(std::size_t n) const {
    Field f = *this;
    f.limits.max_bytes = n;
    return f;
  }
  Field at_most_entries(std::size_t n) const {
    Field f = *this;
    f.limits.max_entries = n;
    return f;
  }
  template <std::size_t N>
  Field one_of(const std::array<std::string_view, N>& values) const {
    Field f = *this;
    f.limits.among = values.data();
    f.limits.among_count = N;
    return f;
  }
  Field checked_by(Status (*check)(const std::string&), Status (*load_check)(const std::string&) = nullptr) const {
    Field f = *this;
    f.limits.check = check;
    f.limits.load_check = load_check;
    return f;
  }
};

template <class Record, class T>
Field<Record, T> field(std::string_view key, T Record::*member, std::type_identity_t<T> value) {
  return {key, member, std::move(value), nullptr, std::nullopt, Limits{}, {}, {}};
}
template <class Record, class T>
Field<Record, T> field(std::string_view key, T Record::*member, T (*make)()) {
  return {key, member, T{}, make, std::nullopt, Limits{}, {}, {}};
}

// The variants' names, in the order of the enumerations.
inline constexpr std::array<std::string_view, 4> kEditModeNames = {"separate_window", "in_place", "hybrid",
                                                                   "instant_save"};
inline constexpr std::array<std::string_view, 3> kThemeNames = {"system", "light", "dark"};
inline const auto& variant_names(EditMode) { return kEditModeNames; }
inline const auto& variant_names(ThemeMode) { return kThemeNames; }

// The page's languages ("system" follows the desktop's).
inline constexpr std::array<std::string_view, 3> kLanguages = {"system", "ko", "en"};
// An accelerator text or an editor key; the longest real one is well under this.
inline constexpr std::size_t kMaxKeyBytes = 64;
inline constexpr std::size_t kMaxToolKeys = 64;

inline const auto& shortcut_fields() {
  using C = ShortcutConfig;
  auto key = [](auto f) { return f.at_most_bytes(kMaxKeyBytes).named("Shortcut", "단축키"); };
  static const auto table = std::tuple{
      field("tool_keys", &C::tool_keys, default_tool_keys)
          .at_most_entries(kMaxToolKeys)
          .at_most_bytes(kMaxKeyBytes)
          .named("Editor tools", "편집기 도구"),
      key(field("global_image", &C::global_image, "Ctrl+Alt+C")),
      key(field("global_video", &C::global_video, "Ctrl+Alt+R")),
      key(field("global_fullscreen", &C::global_fullscreen, "Ctrl+Alt+A")),
      key(field("global_window", &C::global_window, "Ctrl+Alt+W")),
      key(field("global_video_fullscreen", &C::global_video_fullscreen, "Ctrl+Shift+Alt+A")),
      key(field("global_video_window", &C::global_video_window, "Ctrl+Shift+Alt+W")),
      key(field("global_scroll", &C::global_scroll, "Ctrl+Alt+L")),
      key(field("expand_key", &C::expand_key, "e")),
      key(field("ocr_key", &C::ocr_key, "x")),
  };
  return table;
}

inline const auto& settings_fields() {
  using S = Settings;
  static const auto table = std::tuple{
      field("save_folder", &S::save_folder, default_save_folder)
          .when_missing("")
          .checked_by(check_save_folder, check_loaded_save_folder)
          .named("Save folder", "저장 폴더"),
      field("instant_save", &S::instant_save, true),
      field("sound_enabled", &S::sound_enabled, true),
      field("auto_start", &S::auto_start, true).when_missing(false),
      field("edit_mode", &S::edit_mode, EditMode::Hybrid),
      // A GIF of at least one frame a second, at most what the recording takes.
      field("gif_fps", &S::gif_fps, 15).within(1, 24).named("GIF frame rate", "GIF 프레임 속도"),
      // A percentage of the recorded size: below a tenth the picture is gone.
      field("gif_resolution", &S::gif_resolution, 50).within(10, 75).named("GIF resolution", "GIF 해상도"),
      // A GIF palette holds 2 to 256 colours.
      field("gif_colors", &S::gif_colors, 128).within(2, 256).named("GIF colors", "GIF 색상"),
      field("shortcuts", &S::shortcuts, default_shortcut_config),
      field("onboarding_completed", &S::onboarding_completed, false),
      field("language", &S::language, "system").one_of(kLanguages).named("Language", "언어"),
      field("autostart_migrated", &S::autostart_migrated, false),
      // At least a gigabyte (0 would empty the library), at most ten terabytes.
      field("archive_threshold_gb", &S::archive_threshold_gb, 10)
          .within(1, 10000)
          .named("Library size limit", "보관함 용량 기준"),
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
