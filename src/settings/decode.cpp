// Settings records read from a parsed command argument and from the file's tokens, with the
// texts of their faults.
#include "settings/decode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "commands/args.h"
#include "commands/json_write.h"
#include "core/json.h"
#include "settings/fields.h"
#include "settings/file_tokens.h"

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
// `given`, when there is one, tells which fields the value gave.
template <class T, std::size_t N, class Field>
bool decode_struct(const nlohmann::json& v, T s, const std::array<std::string_view, N>& keys,
                   std::string_view type, Field field, T& out, std::string& err, std::array<bool, N>* given = nullptr) {
  std::array<bool, N> seen{};
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto i = variant_index(it.key(), keys);
      if (i && !field(s, *i, it.value(), err)) return false;
      if (i) seen[*i] = true;
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size() && i < N; ++i) {
      if (!field(s, i, v[i], err)) return false;
      seen[i] = true;
    }
    if (v.size() > N) {
      err = "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
      return false;
    }
  } else {
    err = invalid_type(v, type);
    return false;
  }
  out = std::move(s);
  if (given) *given = seen;
  return true;
}

// The command layer's primitive readers, in this reader's shape.
template <class T>
bool take_value(Result<T> r, T& out, std::string& err) {
  if (!r) {
    err = r.error();
    return false;
  }
  out = std::move(*r);
  return true;
}
bool read_value(const nlohmann::json& v, std::string& out, std::string& err) {
  return take_value(commands::decode_text(v), out, err);
}
bool read_value(const nlohmann::json& v, bool& out, std::string& err) {
  return take_value(commands::decode_bool(v), out, err);
}
bool read_value(const nlohmann::json& v, std::uint32_t& out, std::string& err) {
  return take_value(commands::decode_u32(v), out, err);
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
                 std::string& err, std::array<bool, std::tuple_size_v<Table>>* given = nullptr) {
  auto field = [&](Record& r, std::size_t i, const nlohmann::json& x, std::string& e) {
    return fields::with_field(table, i, [&](const auto& f) { return read_value(x, r.*f.member, e); });
  };
  return decode_struct(v, std::move(s), fields::keys(table), type, field, out, err, given);
}

bool read_value(const nlohmann::json& v, ShortcutConfig& out, std::string& err) {
  return read_record(v, default_shortcut_config(), fields::shortcut_fields(), "struct ShortcutConfig", out, err);
}

// ---------------- file text ----------------

// The record is read from the file's tokens (settings/file_tokens.h), so that its faults come
// in the order of the text, each with its line and column, and a field given twice is refused.
using file_text::is_ws;
using file_text::Token;

class FileReader {
 public:
  // With `faults`, a field whose value cannot be read takes its default alone and is noted
  // there; only a text that is well-formed JSON throughout is read so.
  FileReader(std::string_view text, std::vector<Token> tokens, std::vector<FieldFault>* faults = nullptr)
      : s_(text), t_(std::move(tokens)), faults_(faults) {
    eof_.begin = eof_.end = text.size();
    for (const Token& t : t_) well_formed_ = well_formed_ && t.kind != Token::Fault;
  }

  // " at line L column C" for the byte at `pos` (after = false) or the one before it.
  std::string where(std::size_t pos, bool after) const {
    std::size_t line = 1, line_start = 0;
    std::size_t upto = std::min(pos, s_.size());
    for (std::size_t i = 0; i < upto; ++i)
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    std::size_t col = upto - line_start + (after ? 0 : 1);
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
  }
  bool fail_at(std::string& err, const std::string& msg, std::size_t pos) {
    err = msg + where(pos, false);
    return false;
  }
  bool fail_after(std::string& err, const std::string& msg, const Token& t) {
    err = msg + where(t.end, true);
    return false;
  }
  // The first byte after the last token that is not white space.
  std::size_t peek_pos() const {
    std::size_t p = i_ > 0 ? t_[i_ - 1].end : 0;
    while (p < s_.size() && is_ws(s_[p])) ++p;
    return p;
  }
  bool at_end_of_text() const { return peek_pos() >= s_.size(); }

  const Token& peek() const { return i_ < t_.size() ? t_[i_] : eof_; }
  const Token& take() { return i_ < t_.size() ? t_[i_++] : eof_; }

  // A fault token in the words of what was being read.
  bool fault(std::string& err, const Token& f) {
    const bool eof = f.begin >= s_.size();
    const bool in_string = f.begin < s_.size() && s_[f.begin] == '"';
    std::string msg;
    switch (f.reading) {
      case Token::TooDeep: msg = "recursion limit exceeded"; break;
      case Token::OutOfRange: msg = "number out of range"; break;
      case Token::AValue:
        msg = !f.token_fault.empty() ? f.token_fault : (eof ? "EOF while parsing a value" : "expected value");
        break;
      case Token::AKey:
        msg = in_string && !f.token_fault.empty() ? f.token_fault
              : eof                               ? "EOF while parsing an object"
                                                  : "key must be a string";
        break;
      case Token::AColon: msg = eof ? "EOF while parsing an object" : "expected `:`"; break;
      case Token::ListNext: msg = eof ? "EOF while parsing a list" : "expected `,` or `]`"; break;
      case Token::ObjectNext: msg = eof ? "EOF while parsing an object" : "expected `,` or `}`"; break;
    }
    return fail_at(err, msg, f.begin);
  }
  // Anything but a value where one was expected.
  bool not_a_value(std::string& err, const Token& t) {
    return t.kind == Token::Fault ? fault(err, t) : fail_at(err, "expected value", t.begin);
  }
  // A key's ':' was missing: that token is a fault.
  static bool colon_missing(const Token& t) { return t.kind == Token::Fault && t.reading == Token::AColon; }
  // The byte after the ':' that follows key token `k`.
  std::size_t after_colon(const Token& k) const {
    std::size_t p = k.end;
    while (p < s_.size() && is_ws(s_[p])) ++p;
    return p + 1;
  }

  // Any value, read and thrown away (it must be well-formed).
  bool skip(std::string& err) {
    int depth = 0;
    do {
      const Token& t = take();
      switch (t.kind) {
        case Token::Fault: return fault(err, t);
        case Token::BeginObject:
        case Token::BeginArray: ++depth; break;
        case Token::EndObject:
        case Token::EndArray: --depth; break;
        default: break;
      }
    } while (depth > 0);
    return true;
  }

  // Describes the next value for an invalid-type text.
  bool refuse(std::string& err, std::string_view expected) {
    const Token& t = peek();
    if (t.kind == Token::BeginObject || t.kind == Token::BeginArray)
      // clang-format off
      return fail_at(err, std::string("invalid type: ") + (t.kind == Token::BeginArray ? "sequence" : "map") +
                              ", expected " + std::string(expected),
      // clang-format on
                     t.begin);
    if (t.kind != Token::Value) return not_a_value(err, t);
    take();
    return fail_after(err, invalid_type(t.value, expected), t);
  }

  bool text(std::string& out, std::string& err) {
    const Token& t = peek();
    if (t.kind != Token::Value || !t.value.is_string()) return refuse(err, commands::kExpectString);
    out = take().value.get<std::string>();
    return true;
  }
  bool flag(bool& out, std::string& err) {
    const Token& t = peek();
    if (t.kind != Token::Value || !t.value.is_boolean()) return refuse(err, commands::kExpectBool);
    out = take().value.get<bool>();
    return true;
  }
  bool count(std::uint32_t& out, std::string& err) {
    if (peek().kind != Token::Value) return refuse(err, commands::kExpectU32);
    const Token& t = take();
    auto n = commands::decode_u32(t.value);
    if (!n) return fail_after(err, n.error(), t);
    out = *n;
    return true;
  }
  template <std::size_t N>
  bool enumeration(const std::array<std::string_view, N>& names, std::size_t& out, std::string& err) {
    const Token& t = peek();
    const bool string_fault = t.kind == Token::Fault && t.begin < s_.size() && s_[t.begin] == '"';
    if (string_fault || t.reading == Token::TooDeep) return fault(err, t);
    if (t.kind == Token::Value && t.value.is_string()) {
      take();
      auto i = variant_index(t.value.get_ref<const std::string&>(), names);
      if (!i) return fail_after(err, unknown_variant(t.value.get_ref<const std::string&>(), names), t);
      out = *i;
      return true;
    }
    if (t.kind != Token::BeginObject) return fail_at(err, "expected value", t.begin);
    take();
    const Token& k = peek();
    if (k.kind == Token::Fault && k.begin < s_.size() && s_[k.begin] == '"') return fault(err, k);
    if (k.kind != Token::Key) return fail_at(err, "expected value", k.begin);
    take();
    auto i = variant_index(k.value.get_ref<const std::string&>(), names);
    if (!i) return fail_after(err, unknown_variant(k.value.get_ref<const std::string&>(), names), k);
    if (colon_missing(peek())) return fail_at(err, "expected `:`", peek().begin);
    const Token& v = peek();
    if (v.kind != Token::Value || !v.value.is_null()) return refuse(err, kExpectUnit);
    take();
    if (peek().kind != Token::EndObject) return fail_at(err, "expected value", peek_pos());
    take();
    out = *i;
    return true;
  }
  bool tool_map(std::map<std::string, std::string>& out, std::string& err) {
    if (peek().kind != Token::BeginObject) return refuse(err, "a map");
    take();
    std::map<std::string, std::string> m;
    for (bool first = true;; first = false) {
      const Token& k = peek();
      if (first && k.kind == Token::EndObject) break;
      if (k.kind != Token::Key) return fault(err, k);
      take();
      if (colon_missing(peek())) return fail_at(err, "expected `:`", peek().begin);
      std::string v;
      if (!text(v, err)) return false;
      m[k.value.get<std::string>()] = std::move(v);  // a repeated tool keeps its last key
      const Token& n = peek();
      if (n.kind == Token::EndObject) break;
      if (n.kind != Token::Key) return fault(err, n);
    }
    take();
    out = std::move(m);
    return true;
  }

  // Field i (key `key`) at the reader. Read leniently, a field that fails (its value
  // well-formed, as the whole text is) is passed over and `reset(i)` gives it its default.
  template <class F, class R>
  bool read_field(std::size_t i, std::string_view key, F& field, R& reset, std::string& err) {
    const std::size_t at = i_;
    path_.push_back(key);
    const bool ok = field(i, err);
    std::string where;
    for (std::string_view part : path_) where += (where.empty() ? "" : ".") + std::string(part);
    path_.pop_back();
    if (ok || !faults_ || !well_formed_ || fatal_) return ok;
    i_ = at;
    std::string skipped;
    if (!skip(skipped)) {
      err = std::move(skipped);
      return false;
    }
    faults_->push_back({std::move(where), std::move(err)});
    err.clear();
    reset(i);
    return true;
  }

  // A record of N fields: keyed or positional; `field(i)` decodes field i at the reader, and
  // `reset(i)` gives it its default.
  template <std::size_t N, class F, class R>
  bool record(const std::array<std::string_view, N>& keys, std::string_view name, F&& field, R&& reset,
              std::string& err) {
    const Token& open = peek();
    if (open.kind == Token::BeginObject) {
      take();
      std::array<bool, N> seen{};
      for (bool first = true;; first = false) {
        const Token& k = peek();
        if (first && k.kind == Token::EndObject) break;
        if (k.kind != Token::Key) return fault(err, k);
        take();
        if (peek().kind == Token::Fault && peek().reading == Token::AColon) return fault(err, peek());
        const std::string& key = k.value.get_ref<const std::string&>();
        auto i = variant_index(key, keys);
        if (!i) {
          if (!skip(err)) return false;
        } else {
          if (seen[*i]) {
            // Which of the two was meant cannot be told: the file is not read at all.
            err = "duplicate field `" + key + "`" + where(after_colon(k), true);
            fatal_ = true;
            return false;
          }
          seen[*i] = true;
          if (!read_field(*i, keys[*i], field, reset, err)) return false;
        }
        const Token& n = peek();
        if (n.kind == Token::EndObject) break;
        if (n.kind != Token::Key) return fault(err, n);
      }
      take();
      return true;
    }
    if (open.kind == Token::BeginArray) {
      take();
      for (std::size_t i = 0;; ++i) {
        const Token& n = peek();
        if (n.kind == Token::EndArray) break;
        if (i > 0) {
          // A comma came before `n` unless the list's next separator was missing.
          if (n.kind == Token::Fault && n.reading == Token::ListNext) return fault(err, n);
          if (n.kind == Token::Fault && n.begin < s_.size() && s_[n.begin] == ']')
            return fail_at(err, "trailing comma", n.begin);
        }
        if (i == N) {
          fatal_ = true;
          return fail_at(err, "trailing characters", n.begin);
        }
        if (!read_field(i, keys[i], field, reset, err)) return false;
      }
      take();
      return true;
    }
    return refuse(err, "struct " + std::string(name));
  }

 private:
  std::string_view s_;
  std::vector<Token> t_;
  std::size_t i_ = 0;
  Token eof_;  // what follows the last token: the end of the text
  std::vector<FieldFault>* faults_ = nullptr;
  bool well_formed_ = true;  // no syntax fault anywhere in the text
  bool fatal_ = false;       // a fault no field's default can mend
  std::vector<std::string_view> path_;  // the keys of the fields being read, outermost first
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
  auto reset = [&](std::size_t i) {
    fields::with_field(table, i, [&](const auto& f) {
      s.*f.member = f.initial();
      return true;
    });
  };
  return r.record(fields::keys(table), name, field, reset, err);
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

Result<Settings> decode_settings_value(const nlohmann::json& v) {
  Settings out;
  std::string why;
  if (!read_record(v, missing_settings(), fields::settings_fields(), "struct Settings", out, why)) return err(why);
  return out;
}

Settings SettingsPatch::over(const Settings& current) const {
  Settings out = current;
  std::size_t i = 0;
  fields::for_each(fields::settings_fields(), [&](const auto& f) {
    if (given[i++]) out.*f.member = values.*f.member;
  });
  return out;
}

Result<SettingsPatch> decode_settings_patch(const nlohmann::json& v) {
  static_assert(std::tuple_size_v<std::decay_t<decltype(fields::settings_fields())>> == kSettingsFieldCount);
  SettingsPatch out;
  std::string why;
  if (!read_record(v, missing_settings(), fields::settings_fields(), "struct Settings", out.values, why, &out.given))
    return err(why);
  return out;
}

namespace {

Result<Settings> decode_file(std::string_view text, std::vector<FieldFault>* faults) {
  // The library's parser would pass over a byte order mark; a settings file has none.
  if (text.starts_with("\xEF\xBB\xBF")) return err("expected value at line 1 column 1");
  FileReader r(text, file_text::tokenize(text), faults);
  Settings s = missing_settings();
  std::string why;
  if (!read_record(r, s, fields::settings_fields(), "Settings", why)) return err(why);
  if (!r.at_end_of_text()) {
    r.fail_at(why, "trailing characters", r.peek_pos());
    return err(why);
  }
  return s;
}

}  // namespace

Result<Settings> decode_settings_json(std::string_view text) { return decode_file(text, nullptr); }

Result<LoadedSettings> decode_settings_file(std::string_view text) {
  LoadedSettings out;
  auto s = decode_file(text, &out.unread);
  if (!s) return err(s.error());
  out.settings = std::move(*s);
  return out;
}

}  // namespace lv::settings
