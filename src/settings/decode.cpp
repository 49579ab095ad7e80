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
#include "settings/fields.h"

namespace lv::settings {

using commands::describe;
using commands::invalid_type;

namespace {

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

bool read_value(const nlohmann::json& v, std::string& out, std::string& err) {
  return commands::decode_text(v, out, err);
}
bool read_value(const nlohmann::json& v, bool& out, std::string& err) { return commands::decode_bool(v, out, err); }
bool read_value(const nlohmann::json& v, std::uint32_t& out, std::string& err) {
  return commands::decode_u32(v, out, err);
}
template <class E>
  requires std::is_enum_v<E>
bool read_value(const nlohmann::json& v, E& out, std::string& err) {
  std::size_t k = 0;
  if (!enum_value(v, fields::variant_names(E{}), k, err)) return false;
  out = static_cast<E>(k);
  return true;
}
bool read_value(const nlohmann::json& v, std::map<std::string, std::string>& out, std::string& err) {
  return tool_map_value(v, out, err);
}

bool read_value(const nlohmann::json& v, ShortcutConfig& out, std::string& err);

// A record of `table`'s fields, built on `s`.
template <class Record, class Table>
bool read_record(const nlohmann::json& v, Record s, const Table& table, std::string_view type, Record& out,
                 std::string& err) {
  auto field = [&](Record& r, std::size_t i, const nlohmann::json& x, std::string& e) {
    return fields::with_field(table, i, [&](const auto& f) { return read_value(x, r.*f.member, e); });
  };
  return decode_struct(v, std::move(s), fields::keys(table), type, field, out, err);
}

bool read_value(const nlohmann::json& v, ShortcutConfig& out, std::string& err) {
  return read_record(v, default_shortcut_config(), fields::shortcut_fields(), "struct ShortcutConfig", out, err);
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

bool read_file(FileReader& r, std::string& out, std::string& err) { return r.text(out, err); }
bool read_file(FileReader& r, bool& out, std::string& err) { return r.flag(out, err); }
bool read_file(FileReader& r, std::uint32_t& out, std::string& err) { return r.count(out, err); }
template <class E>
  requires std::is_enum_v<E>
bool read_file(FileReader& r, E& out, std::string& err) {
  std::size_t k = 0;
  if (!r.enumeration(fields::variant_names(E{}), k, err)) return false;
  out = static_cast<E>(k);
  return true;
}
bool read_file(FileReader& r, std::map<std::string, std::string>& out, std::string& err) {
  return r.tool_map(out, err);
}
bool read_file(FileReader& r, ShortcutConfig& out, std::string& err);

// A record of `table`'s fields at the reader, into `s`.
template <class Record, class Table>
bool read_record(FileReader& r, Record& s, const Table& table, std::string_view name, std::string& err) {
  auto field = [&](std::size_t i, std::string& e) {
    return fields::with_field(table, i, [&](const auto& f) { return read_file(r, s.*f.member, e); });
  };
  return r.record(fields::keys(table), name, field, err);
}

bool read_file(FileReader& r, ShortcutConfig& out, std::string& err) {
  ShortcutConfig c = default_shortcut_config();
  if (!read_record(r, c, fields::shortcut_fields(), "ShortcutConfig", err)) return false;
  out = std::move(c);
  return true;
}

}  // namespace

Settings missing_settings() {
  return fields::record_of<Settings>(fields::settings_fields(), [](const auto& f) { return f.missing_value(); });
}

bool decode_settings_value(const nlohmann::json& v, Settings& out, std::string& err) {
  return read_record(v, missing_settings(), fields::settings_fields(), "struct Settings", out, err);
}

bool decode_settings_update(const nlohmann::json& v, const Settings& current, Settings& out, std::string& err) {
  return read_record(v, current, fields::settings_fields(), "struct Settings", out, err);
}

bool decode_settings_json(std::string_view text, Settings& out, std::string& err) {
  FileReader r(text);
  Settings s = missing_settings();
  if (r.peek() < 0) return r.fail_peek(err, "EOF while parsing a value");
  if (!read_record(r, s, fields::settings_fields(), "Settings", err)) return false;
  r.ws();
  if (!r.at_end()) return r.fail_peek(err, "trailing characters");
  out = std::move(s);
  return true;
}

}  // namespace lv::settings
