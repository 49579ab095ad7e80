#pragma once
// The compact JSON writer of every command answer and event payload: members in the order
// they are written, no blanks, doubles in their shortest round-trip form with a point or an
// exponent ("640.0", "1e21"), non-finite doubles as null.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lv::json {

// Shortest decimal text that reads back to `d`, always with a fraction or an exponent.
// Only for finite values.
std::string format_double(double d);

void write_null(std::string& out);
void write_bool(std::string& out, bool v);
void write_int(std::string& out, std::int64_t v);
void write_uint(std::string& out, std::uint64_t v);
void write_double(std::string& out, double v);  // null when not finite
// A JSON string: quote, backslash and controls escaped, UTF-8 kept; invalid UTF-8 bytes
// become U+FFFD so the text always parses.
void write_string(std::string& out, std::string_view s);

// The JSON string form of `s`.
std::string quote(std::string_view s);

// The ASCII-only forms: every character from U+007F up as a \u escape (a UTF-16 pair beyond
// U+FFFF), a byte that is not UTF-8 as \ufffd. A JSON text so written is also a script
// literal that means the same (no raw U+2028 or U+2029 to end a line inside a string).
std::string quote_ascii(std::string_view s);
// `text`, a JSON text, in that form: its bytes from 0x7F up, which lie inside strings.
std::string ascii_only(std::string_view text);

// A value read by the JSON library (a page's payload passed on): its members in its own
// order, which for nlohmann::json is by name.
void write_value(std::string& out, const nlohmann::json& v);

// Writes one object member by member: `Object o(out); o.field("x", 1); o.end();`
class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    write_string(out_, name);
    out_ += ':';
    return out_;
  }
  template <class T>
  Object& field(std::string_view name, const T& v) {
    key(name);
    put(out_, v);
    return *this;
  }
  void end() { out_ += '}'; }

  static void put(std::string& o, bool v) { write_bool(o, v); }
  static void put(std::string& o, double v) { write_double(o, v); }
  static void put(std::string& o, const std::string& v) { write_string(o, v); }
  static void put(std::string& o, const char* v) { write_string(o, v); }
  static void put(std::string& o, std::string_view v) { write_string(o, v); }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  static void put(std::string& o, I v) {
    if constexpr (std::is_signed_v<I>)
      write_int(o, static_cast<std::int64_t>(v));
    else
      write_uint(o, static_cast<std::uint64_t>(v));
  }
  template <class T>
  static void put(std::string& o, const std::optional<T>& v) {
    if (v)
      put(o, *v);
    else
      write_null(o);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// A list: "[", each element by `each(out, element)`, "]".
template <class T, class F>
std::string write_list(const std::vector<T>& items, F&& each) {
  std::string out;
  out.reserve(128);
  out += '[';
  bool first = true;
  for (const auto& it : items) {
    if (!first) out += ',';
    first = false;
    each(out, it);
  }
  out += ']';
  return out;
}

}  // namespace lv::json
