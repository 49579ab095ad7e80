#include "settings/limits.h"

#include <algorithm>
#include <map>

#include "core/ui_lang.h"
#include "core/utf8.h"
#include "settings/fields.h"

namespace lv::settings {

namespace {

bool english_now() { return ui_text("en", "ko") == "en"; }

std::string pick(bool english, std::string_view en, std::string_view ko) { return std::string(english ? en : ko); }

template <class Row>
std::string name_of(const Row& row, const std::string& key, bool english) {
  if (row.label_en.empty()) return key;
  return pick(english, row.label_en, row.label_ko) + " (" + key + ")";
}

// A text as a refusal shows it: at most 40 bytes of it.
std::string shown(const std::string& v) {
  std::string s = utf8::sanitize(v, 40);
  return s.size() < v.size() ? s + "…" : s;
}

// Why `v` breaks the row's limits, without the field's name; none when it keeps them.
template <class Row>
std::optional<std::string> reason(const Row& row, std::uint32_t v) {
  const fields::Limits& l = row.limits;
  if (v >= l.min && v <= l.max) return std::nullopt;
  const std::string range = std::to_string(l.min) + "–" + std::to_string(l.max);
  return ui_text(std::to_string(v) + " is outside " + range,
                 std::to_string(v) + "은(는) 허용 범위 " + range + "를 벗어납니다");
}

template <class Row>
std::optional<std::string> reason(const Row& row, const std::string& v) {
  const fields::Limits& l = row.limits;
  if (l.max_bytes && v.size() > l.max_bytes)
    return ui_text("too long (" + std::to_string(v.size()) + " bytes, at most " + std::to_string(l.max_bytes) + ")",
                   "너무 깁니다 (" + std::to_string(v.size()) + "바이트, 최대 " + std::to_string(l.max_bytes) +
                       "바이트)");
  if (l.among) {
    const std::string_view* end = l.among + l.among_count;
    if (std::find(l.among, end, std::string_view(v)) == end) {
      std::string list;
      for (const std::string_view* a = l.among; a != end; ++a) list += (list.empty() ? "" : ", ") + std::string(*a);
      return ui_text("\"" + shown(v) + "\" is not one of " + list,
                     "\"" + shown(v) + "\"은(는) " + list + " 중 하나가 아닙니다");
    }
  }
  return std::nullopt;
}

template <class Row>
std::optional<std::string> reason(const Row& row, const std::map<std::string, std::string>& v) {
  const fields::Limits& l = row.limits;
  if (l.max_entries && v.size() > l.max_entries)
    return ui_text("too many entries (" + std::to_string(v.size()) + ", at most " + std::to_string(l.max_entries) + ")",
                   "항목이 너무 많습니다 (" + std::to_string(v.size()) + "개, 최대 " +
                       std::to_string(l.max_entries) + "개)");
  for (const auto& [k, text] : v)
    if (l.max_bytes && (k.size() > l.max_bytes || text.size() > l.max_bytes))
      return ui_text("an entry is too long (at most " + std::to_string(l.max_bytes) + " bytes)",
                     "항목이 너무 깁니다 (최대 " + std::to_string(l.max_bytes) + "바이트)");
  return std::nullopt;
}

template <class Row, class T>
  requires std::is_enum_v<T> || std::is_same_v<T, bool>
std::optional<std::string> reason(const Row&, const T&) {
  return std::nullopt;
}

// The refusal of `v` in the row's field, naming it; none when it keeps its limits. A loaded
// value is held to the part of a text's own test that no later change on the disk can mend.
template <class Row, class T>
std::optional<std::string> fault(const Row& row, const std::string& key, const T& v, bool loaded = false) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A text with a test of its own names itself.
    auto check = loaded && row.limits.load_check ? row.limits.load_check : row.limits.check;
    if (check)
      if (Status ok = check(v); !ok) return ok.error();
  }
  auto why = reason(row, v);
  if (!why) return std::nullopt;
  return name_of(row, key, english_now()) + ": " + *why;
}

std::string key_in(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : std::string(prefix) + "." + std::string(key);
}

// The first field of `table` that `next` changes from `current` and breaks its limits.
template <class Record, class Table>
std::optional<FieldFault> first_fault(const Record& next, const Record& current, const Table& table,
                                      std::string_view prefix) {
  std::optional<FieldFault> found;
  fields::for_each(table, [&](const auto& row) {
    if (found) return;
    const auto& v = next.*row.member;
    if (v == current.*row.member) return;
    const std::string key = key_in(prefix, row.key);
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, ShortcutConfig>) {
      found = first_fault(v, current.*row.member, fields::shortcut_fields(), key);
    } else if (auto why = fault(row, key, v)) {
      found = FieldFault{key, std::move(*why)};
    }
  });
  return found;
}

template <class Record, class Table>
void repair(Record& r, const Table& table, std::string_view prefix, std::vector<FieldFault>& reset) {
  fields::for_each(table, [&](const auto& row) {
    auto& v = r.*row.member;
    using T = std::decay_t<decltype(v)>;
    const std::string key = key_in(prefix, row.key);
    if constexpr (std::is_same_v<T, ShortcutConfig>) {
      repair(v, fields::shortcut_fields(), key, reset);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      v = std::clamp(v, row.limits.min, row.limits.max);
    } else {
      if constexpr (std::is_same_v<T, std::string>) {
        // An empty save folder is the file's way to ask for the default.
        if (v.empty() && row.limits.check) {
          v = row.initial();
          return;
        }
      }
      if (auto why = fault(row, key, v, true)) {
        // A default that fails too (a Pictures folder in a system tree) changes nothing, and
        // what changes nothing is not reported.
        T initial = row.initial();
        if (initial == v) return;
        v = std::move(initial);
        reset.push_back({key, std::move(*why)});
      }
    }
  });
}

template <class Table>
std::optional<std::string> name_in(const Table& table, std::string_view key, bool english) {
  std::optional<std::string> out;
  fields::for_each(table, [&](const auto& row) {
    if (!out && row.key == key) out = name_of(row, std::string(key), english);
  });
  return out;
}

}  // namespace

std::optional<FieldFault> check_changes(const Settings& next, const Settings& current) {
  return first_fault(next, current, fields::settings_fields(), "");
}

std::vector<FieldFault> repair_loaded(Settings& s) {
  std::vector<FieldFault> reset;
  repair(s, fields::settings_fields(), "", reset);
  return reset;
}

std::string field_name(std::string_view key, bool english) {
  constexpr std::string_view kShortcuts = "shortcuts.";
  std::optional<std::string> name;
  if (key.starts_with(kShortcuts)) {
    if (auto inner = name_in(fields::shortcut_fields(), key.substr(kShortcuts.size()), english)) {
      // "Shortcut (global_image)" names the nested key in full.
      const std::size_t open = inner->rfind(" (");
      name = open == std::string::npos ? std::string(key) : inner->substr(0, open) + " (" + std::string(key) + ")";
    }
  } else {
    name = name_in(fields::settings_fields(), key, english);
  }
  return name.value_or(std::string(key));
}

}  // namespace lv::settings
