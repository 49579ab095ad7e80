#include "settings/decode.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>

#include "commands/args.h"
#include "commands/json_write.h"
#include "core/json.h"

namespace lv::settings {

using commands::describe;
using commands::invalid_type;

namespace {

constexpr std::array<std::string_view, 16> kSettingsKeys = {
    "save_folder",   "instant_save",   "sound_enabled",        "auto_start",
    "edit_mode",     "gif_fps",        "gif_resolution",       "gif_colors",
    "shortcuts",     "onboarding_completed", "language",       "autostart_migrated",
    "archive_threshold_gb", "archive_auto_delete", "theme",    "element_snap"};

constexpr std::array<std::string_view, 10> kShortcutKeys = {
    "tool_keys",         "global_image",           "global_video",        "global_fullscreen",
    "global_window",     "global_video_fullscreen", "global_video_window", "global_scroll",
    "expand_key",        "ocr_key"};

constexpr std::array<std::string_view, 4> kEditModes = {"separate_window", "in_place", "hybrid",
                                                        "instant_save"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};

constexpr std::string_view kExpectUnit = "unit";

template <std::size_t N>
std::string unknown_variant(std::string_view name, const std::array<std::string_view, N>& names) {
  std::string s = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) s += ", ";
    s += "`" + std::string(names[i]) + "`";
  }
  return s;
}

template <std::size_t N>
std::optional<std::size_t> variant_index(std::string_view name,
                                         const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// What each field accepts, shared by both sources.
enum class Kind { Text, Flag, Count, Edit, Theme, Shortcuts, ToolMap };

constexpr std::array<Kind, 16> kSettingsKinds = {
    Kind::Text,  Kind::Flag,  Kind::Flag,  Kind::Flag, Kind::Edit,  Kind::Count,
    Kind::Count, Kind::Count, Kind::Shortcuts, Kind::Flag, Kind::Text, Kind::Flag,
    Kind::Count, Kind::Flag,  Kind::Theme, Kind::Flag};

// Field slots of the two records, by position.
struct Slots {
  Settings& s;
  std::string* text(std::size_t i) {
    switch (i) {
      case 0: return &s.save_folder;
      case 10: return &s.language;
      default: return nullptr;
    }
  }
  bool* flag(std::size_t i) {
    switch (i) {
      case 1: return &s.instant_save;
      case 2: return &s.sound_enabled;
      case 3: return &s.auto_start;
      case 9: return &s.onboarding_completed;
      case 11: return &s.autostart_migrated;
      case 13: return &s.archive_auto_delete;
      case 15: return &s.element_snap;
      default: return nullptr;
    }
  }
  std::uint32_t* count(std::size_t i) {
    switch (i) {
      case 5: return &s.gif_fps;
      case 6: return &s.gif_resolution;
      case 7: return &s.gif_colors;
      case 12: return &s.archive_threshold_gb;
      default: return nullptr;
    }
  }
};

std::string* shortcut_text(ShortcutConfig& c, std::size_t i) {
  switch (i) {
    case 1: return &c.global_image;
    case 2: return &c.global_video;
    case 3: return &c.global_fullscreen;
    case 4: return &c.global_window;
    case 5: return &c.global_video_fullscreen;
    case 6: return &c.global_video_window;
    case 7: return &c.global_scroll;
    case 8: return &c.expand_key;
    case 9: return &c.ocr_key;
    default: return nullptr;
  }
}

// ---------------- parsed argument values ----------------

template <std::size_t N>
bool enum_value(const nlohmann::json& v, const std::array<std::string_view, N>& names,
                std::size_t& out, std::string& err) {
  if (v.is_string()) {
    auto i = variant_index(v.get_ref<const std::string&>(), names);
    if (!i) {
      err = unknown_variant(v.get_ref<const std::string&>(), names);
      return false;
    }
    out = *i;
    return true;
  }
  if (v.is_object()) {
    if (v.size() != 1) {
      err = "invalid value: map, expected map with a single key";
      return false;
    }
    auto it = v.begin();
    auto i = variant_index(it.key(), names);
    if (!i) {
      err = unknown_variant(it.key(), names);
      return false;
    }
    if (!it.value().is_null()) {
      err = invalid_type(it.value(), kExpectUnit);
      return false;
    }
    out = *i;
    return true;
  }
  err = invalid_type(v, "string or map");
  return false;
}

bool tool_map_value(const nlohmann::json& v, std::map<std::string, std::string>& out,
                    std::string& err) {
  if (!v.is_object()) {
    err = invalid_type(v, "a map");
    return false;
  }
  std::map<std::string, std::string> m;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) {
      err = invalid_type(it.value(), commands::kExpectString);
      return false;
    }
    m[it.key()] = it.value().get<std::string>();
  }
  out = std::move(m);
  return true;
}

bool shortcut_field_value(ShortcutConfig& c, std::size_t i, const nlohmann::json& v,
                          std::string& err) {
  if (i == 0) return tool_map_value(v, c.tool_keys, err);
  return commands::decode_text(v, *shortcut_text(c, i), err);
}

// A struct given as a map (members by name, unknown ones skipped; they come in ascending byte
// order of their keys, the tree's order) or as a sequence (fields in order), built on `s`;
// `field(s, i, value, err)` decodes field i. `out` is changed only on success.
template <class T, std::size_t N, class Field>
bool decode_struct(const nlohmann::json& v, T s, const std::array<std::string_view, N>& keys,
                   std::string_view type, Field field, T& out, std::string& err) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto i = variant_index(it.key(), keys);
      if (i && !field(s, *i, it.value(), err)) return false;
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size() && i < N; ++i)
      if (!field(s, i, v[i], err)) return false;
    if (v.size() > N) {
      err = "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
      return false;
    }
  } else {
    err = invalid_type(v, type);
    return false;
  }
  out = std::move(s);
  return true;
}

bool shortcuts_value(const nlohmann::json& v, ShortcutConfig& out, std::string& err) {
  return decode_struct(v, default_shortcut_config(), kShortcutKeys, "struct ShortcutConfig",
                       shortcut_field_value, out, err);
}

bool settings_field_value(Settings& s, std::size_t i, const nlohmann::json& v, std::string& err) {
  Slots slots{s};
  switch (kSettingsKinds[i]) {
    case Kind::Text: return commands::decode_text(v, *slots.text(i), err);
    case Kind::Flag: return commands::decode_bool(v, *slots.flag(i), err);
    case Kind::Count: return commands::decode_u32(v, *slots.count(i), err);
    case Kind::Edit: {
      std::size_t k = 0;
      if (!enum_value(v, kEditModes, k, err)) return false;
      s.edit_mode = static_cast<EditMode>(k);
      return true;
    }
    case Kind::Theme: {
      std::size_t k = 0;
      if (!enum_value(v, kThemes, k, err)) return false;
      s.theme = static_cast<ThemeMode>(k);
      return true;
    }
    case Kind::Shortcuts: return shortcuts_value(v, s.shortcuts, err);
    case Kind::ToolMap: break;
  }
  return false;
}

// ---------------- file text ----------------

class FileReader {
 public:
  explicit FileReader(std::string_view text) : s_(text) {}

  std::size_t pos() const { return p_; }
  bool at_end() const { return p_ >= s_.size(); }

  // " at line L column C" for the last consumed byte (after = true) or the next one.
  std::string where(bool after) const {
    std::size_t line = 1, line_start = 0;
    std::size_t upto = std::min(p_, s_.size());
    for (std::size_t i = 0; i < upto; ++i)
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    std::size_t col = upto - line_start + (after ? 0 : 1);
    if (after && col == 0) col = 0;
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
  }
  bool fail_peek(std::string& err, const std::string& msg) {
    err = msg + where(false);
    return false;
  }
  bool fail_after(std::string& err, const std::string& msg) {
    err = msg + where(true);
    return false;
  }

  void ws() {
    while (p_ < s_.size() &&
           (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  int peek() {
    ws();
    return p_ < s_.size() ? static_cast<unsigned char>(s_[p_]) : -1;
  }
  void bump() { ++p_; }

  bool enter(std::string& err) {
    if (++depth_ > json::kMaxDepth) return fail_peek(err, "recursion limit exceeded");
    return true;
  }
  void leave() { --depth_; }

  // A string at the next '"'.
  bool string(std::string& out, std::string& err) {
    std::string scan_err;
    auto len = commands::scan_value(s_.substr(p_), scan_err);
    if (!len) return fail_peek(err, strip_byte(scan_err));
    try {
      out = commands::parse_member(s_.substr(p_, *len)).get<std::string>();
    } catch (const std::exception&) {
      return fail_peek(err, "invalid unicode code point");
    }
    p_ += *len;
    return true;
  }

  // Any scalar or structure, read and thrown away (it must be well-formed).
  bool skip(std::string& err) {
    int c = peek();
    if (c == '[' || c == '{') {
      if (!enter(err)) return false;
      bump();
      char close = c == '[' ? ']' : '}';
      if (peek() == close) {
        bump();
        leave();
        return true;
      }
      for (;;) {
        if (c == '{') {
          if (peek() != '"') return fail_peek(err, at_end() ? "EOF while parsing an object" : "key must be a string");
          std::string k;
          if (!string(k, err)) return false;
          if (peek() != ':') return fail_peek(err, at_end() ? "EOF while parsing an object" : "expected `:`");
          bump();
        }
        if (!skip(err)) return false;
        int n = peek();
        if (n == ',') {
          bump();
          continue;
        }
        if (n == close) {
          bump();
          leave();
          return true;
        }
        if (n < 0) return fail_peek(err, c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        return fail_peek(err, c == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
    }
    nlohmann::json v;
    return scalar(v, err);
  }

  // A scalar value (null, boolean, number, string) as a parsed value.
  bool scalar(nlohmann::json& v, std::string& err) {
    int c = peek();
    if (c < 0) return fail_peek(err, "EOF while parsing a value");
    if (c == '"') {
      std::string str;
      if (!string(str, err)) return false;
      v = std::move(str);
      return true;
    }
    if (c == 't' || c == 'f' || c == 'n' || c == '-' || (c >= '0' && c <= '9')) {
      std::string scan_err;
      auto len = commands::scan_value(s_.substr(p_), scan_err);
      if (!len) return fail_peek(err, strip_byte(scan_err));
      try {
        v = commands::parse_member(s_.substr(p_, *len));
      } catch (const std::exception& e) {
        return fail_peek(err, e.what());
      }
      p_ += *len;
      return true;
    }
    return fail_peek(err, "expected value");
  }

  // Describes the next value for an invalid-type text, consuming scalars.
  bool refuse(std::string& err, std::string_view expected) {
    int c = peek();
    if (c == '[' || c == '{') {
      return fail_peek(err, std::string("invalid type: ") + (c == '[' ? "sequence" : "map") +
                                ", expected " + std::string(expected));
    }
    nlohmann::json v;
    if (!scalar(v, err)) return false;
    return fail_after(err, invalid_type(v, expected));
  }

  bool text(std::string& out, std::string& err) {
    if (peek() != '"') return refuse(err, commands::kExpectString);
    return string(out, err);
  }
  bool flag(bool& out, std::string& err) {
    int c = peek();
    if (c != 't' && c != 'f') return refuse(err, commands::kExpectBool);
    nlohmann::json v;
    if (!scalar(v, err)) return false;
    out = v.get<bool>();
    return true;
  }
  bool count(std::uint32_t& out, std::string& err) {
    int c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return refuse(err, commands::kExpectU32);
    nlohmann::json v;
    if (!scalar(v, err)) return false;
    std::string reason;
    if (!commands::decode_u32(v, out, reason)) return fail_after(err, reason);
    return true;
  }
  template <std::size_t N>
  bool enumeration(const std::array<std::string_view, N>& names, std::size_t& out,
                   std::string& err) {
    int c = peek();
    if (c == '"') {
      std::string name;
      if (!string(name, err)) return false;
      auto i = variant_index(name, names);
      if (!i) return fail_after(err, unknown_variant(name, names));
      out = *i;
      return true;
    }
    if (c != '{') return fail_peek(err, "expected value");
    if (!enter(err)) return false;
    bump();
    if (peek() != '"') return fail_peek(err, "expected value");
    std::string name;
    if (!string(name, err)) return false;
    auto i = variant_index(name, names);
    if (!i) return fail_after(err, unknown_variant(name, names));
    if (peek() != ':') return fail_peek(err, "expected `:`");
    bump();
    if (peek() != 'n') return refuse(err, kExpectUnit);
    nlohmann::json v;
    if (!scalar(v, err)) return false;
    if (!v.is_null()) return fail_after(err, invalid_type(v, kExpectUnit));
    if (peek() != '}') return fail_peek(err, "expected value");
    bump();
    leave();
    out = *i;
    return true;
  }
  bool tool_map(std::map<std::string, std::string>& out, std::string& err) {
    if (peek() != '{') return refuse(err, "a map");
    if (!enter(err)) return false;
    bump();
    std::map<std::string, std::string> m;
    if (peek() == '}') {
      bump();
      leave();
      out = std::move(m);
      return true;
    }
    for (;;) {
      if (peek() != '"') return fail_peek(err, at_end() ? "EOF while parsing an object" : "key must be a string");
      std::string k;
      if (!string(k, err)) return false;
      if (peek() != ':') return fail_peek(err, "expected `:`");
      bump();
      std::string v;
      if (!text(v, err)) return false;
      m[std::move(k)] = std::move(v);  // a repeated tool keeps its last key
      int n = peek();
      if (n == ',') {
        bump();
        continue;
      }
      if (n == '}') {
        bump();
        leave();
        out = std::move(m);
        return true;
      }
      return fail_peek(err, n < 0 ? "EOF while parsing an object" : "expected `,` or `}`");
    }
  }

  // A record of N fields: keyed or positional; `field(i)` decodes field i at the reader.
  template <std::size_t N, class F>
  bool record(const std::array<std::string_view, N>& keys, std::string_view name, F&& field,
              std::string& err) {
    int c = peek();
    if (c == '{') {
      if (!enter(err)) return false;
      bump();
      std::array<bool, N> seen{};
      if (peek() == '}') {
        bump();
        leave();
        return true;
      }
      for (;;) {
        if (peek() != '"') return fail_peek(err, at_end() ? "EOF while parsing an object" : "key must be a string");
        std::string k;
        if (!string(k, err)) return false;
        if (peek() != ':') return fail_peek(err, at_end() ? "EOF while parsing an object" : "expected `:`");
        bump();
        auto i = variant_index(k, keys);
        if (!i) {
          if (!skip(err)) return false;
        } else {
          if (seen[*i]) return fail_after(err, "duplicate field `" + k + "`");
          seen[*i] = true;
          if (!field(*i, err)) return false;
        }
        int n = peek();
        if (n == ',') {
          bump();
          continue;
        }
        if (n == '}') {
          bump();
          leave();
          return true;
        }
        return fail_peek(err, n < 0 ? "EOF while parsing an object" : "expected `,` or `}`");
      }
    }
    if (c == '[') {
      if (!enter(err)) return false;
      bump();
      for (std::size_t i = 0;; ++i) {
        int n = peek();
        if (n == ']') {
          bump();
          leave();
          return true;
        }
        if (i > 0) {
          if (n != ',') return fail_peek(err, n < 0 ? "EOF while parsing a list" : "expected `,` or `]`");
          bump();
          if (peek() == ']') return fail_peek(err, "trailing comma");
        }
        if (i == N) return fail_peek(err, "trailing characters");
        if (!field(i, err)) return false;
      }
    }
    return refuse(err, "struct " + std::string(name));
  }

 private:
  // The argument scanner ends its messages with a byte offset; the file reader gives
  // line and column instead.
  static std::string strip_byte(const std::string& m) {
    auto at = m.rfind(" at byte ");
    return at == std::string::npos ? m : m.substr(0, at);
  }

  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;
};

bool shortcuts_file(FileReader& r, ShortcutConfig& out, std::string& err) {
  ShortcutConfig c = default_shortcut_config();
  auto field = [&](std::size_t i, std::string& e) {
    if (i == 0) return r.tool_map(c.tool_keys, e);
    return r.text(*shortcut_text(c, i), e);
  };
  if (!r.record(kShortcutKeys, "ShortcutConfig", field, err)) return false;
  out = std::move(c);
  return true;
}

}  // namespace

Settings missing_settings() {
  Settings s;
  s.save_folder.clear();
  s.auto_start = false;
  s.shortcuts = default_shortcut_config();
  return s;
}

bool decode_settings_value(const nlohmann::json& v, Settings& out, std::string& err) {
  return decode_struct(v, missing_settings(), kSettingsKeys, "struct Settings",
                       settings_field_value, out, err);
}

bool decode_settings_update(const nlohmann::json& v, const Settings& current, Settings& out, std::string& err) {
  return decode_struct(v, current, kSettingsKeys, "struct Settings", settings_field_value, out, err);
}

bool decode_settings_json(std::string_view text, Settings& out, std::string& err) {
  FileReader r(text);
  Settings s = missing_settings();
  Slots slots{s};
  auto field = [&](std::size_t i, std::string& e) -> bool {
    switch (kSettingsKinds[i]) {
      case Kind::Text: return r.text(*slots.text(i), e);
      case Kind::Flag: return r.flag(*slots.flag(i), e);
      case Kind::Count: return r.count(*slots.count(i), e);
      case Kind::Edit: {
        std::size_t k = 0;
        if (!r.enumeration(kEditModes, k, e)) return false;
        s.edit_mode = static_cast<EditMode>(k);
        return true;
      }
      case Kind::Theme: {
        std::size_t k = 0;
        if (!r.enumeration(kThemes, k, e)) return false;
        s.theme = static_cast<ThemeMode>(k);
        return true;
      }
      case Kind::Shortcuts: return shortcuts_file(r, s.shortcuts, e);
      case Kind::ToolMap: break;
    }
    return false;
  };
  if (r.peek() < 0) return r.fail_peek(err, "EOF while parsing a value");
  if (!r.record(kSettingsKeys, "Settings", field, err)) return false;
  r.ws();
  if (!r.at_end()) return r.fail_peek(err, "trailing characters");
  out = std::move(s);
  return true;
}

}  // namespace lv::settings
