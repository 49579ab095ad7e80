/*
 * Turns the JSON body of a command call into typed values in two stages. Payload::from_json()
 * checks the whole body once and keeps each member as a slice of the original text, plus the bytes
 * of those members it already found to be byte arrays. Later parse_member() builds a tree for one
 * member, and the decode functions convert that tree or return a refusal text; decode_byte_array()
 * reads a well-formed array without a tree. Both stages use Scanner, whose cursor and first error
 * are shared by its methods, so checking and building follow the same grammar.
 */
#include "commands/args.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <stdexcept>

#include "commands/json_write.h"
#include "core/json.h"
#include "core/utf8.h"

namespace lv::commands {

namespace {

// One limit for checking and building, counted in open containers: walk() refuses to open another
// array or object when this many are already open.
constexpr int kMaxDepth = json::kMaxDepth;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An integer beyond 64 bits, kept as its digits in a binary value of its own subtype (a
// value no JSON text can produce), so that it still reads as an integer.
constexpr std::uint64_t kBigIntegerSubtype = 0x4249;  // "BI"

// The digits go in as written, a leading '-' included, so that big_integer_text() can return them
// and decode_f64() can read them again.
nlohmann::json make_big_integer(std::string_view digits) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
}

// strtod in the "C" locale, whatever the process's number format.
double c_strtod(const std::string& text) {
  // Created on the first call and kept for the life of the process; later calls reuse it.
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c);
}

// A cursor `p` over text that the scanner does not own. When a parsing method returns false,
// `error` has been set; skip_integer_array() is the exception, where false only means that the
// general path has to run.
struct Scanner {
  explicit Scanner(std::string_view text) : s(text) {}
  std::string_view s;
  std::size_t p = 0;
  std::string error;

  bool fail(const std::string& what) {
    // Only the first message is kept, with the position at that moment, so a later failure cannot
    // hide the cause. The false result lets callers write `return fail(...)`.
    if (error.empty()) error = what + " at byte " + std::to_string(p);
    return false;
  }
  void ws() {
    while (p < s.size() && is_ws(s[p])) ++p;
  }
  bool literal(std::string_view word) {
    // substr() shortens at the end of the text, so a cut-off "nul" just compares unequal, and the
    // error points to its first byte.
    if (s.substr(p, word.size()) != word) return fail("expected value");
    p += word.size();
    return true;
  }
  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Expects a code point that is not a surrogate; string() joins pairs before it calls this. 0xE9,
  // for example, takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
  static void put_utf8(std::string& o, std::uint32_t cp) {
    if (cp < 0x80) {
      o += static_cast<char>(cp);
    } else if (cp < 0x800) {
      o += static_cast<char>(0xC0 | (cp >> 6));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      o += static_cast<char>(0xE0 | (cp >> 12));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      o += static_cast<char>(0xF0 | (cp >> 18));
      o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(std::uint32_t& v) {
    // The cursor moves only after four good digits, so "invalid escape" reports the position of
    // the first digit, whichever of them is bad.
    if (p + 4 > s.size()) return fail("EOF while parsing a string");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexval(s[p + i]);
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    p += 4;
    return true;
  }
  // A string at s[p] == '"'; decoded into `out` when given.
  bool string(std::string* out) {
    ++p;
    for (;;) {
      // Text without escapes is copied as one run that ends at a quote, a backslash or a control
      // character. Bytes from 0x80 up are stepped over as whole UTF-8 sequences, and a length of 0
      // rejects the string.
      std::size_t start = p;
      while (p < s.size() && s[p] != '"' && s[p] != '\\' &&
             static_cast<unsigned char>(s[p]) >= 0x20) {
        if (static_cast<unsigned char>(s[p]) >= 0x80) {
          std::size_t n = utf8::sequence_length(s, p);
          if (n == 0) return fail("invalid unicode code point");
          p += n;
        } else {
          ++p;
        }
      }
      if (out) out->append(s.data() + start, p - start);
      if (p >= s.size()) return fail("EOF while parsing a string");
      char c = s[p];
      if (c == '"') {
        ++p;
        return true;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++p;
      if (p >= s.size()) return fail("EOF while parsing a string");
      char e = s[p++];
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo = 0;
            if (s.substr(p, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            p += 2;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("invalid unicode code point");
          }
          if (out) put_utf8(*out, cp);
          // The code point is already written; this starts the next run and bypasses the append of
          // `simple` below.
          continue;
        }
        default: return fail("invalid escape");
      }
      if (out) *out += simple;
    }
  }
  bool number() {
    if (s[p] == '-') ++p;
    if (p >= s.size()) return fail("EOF while parsing a value");
    // A leading zero ends the integer part, so "01" is read as 0 and the "1" is left over, which
    // the caller then refuses because it expects a separator or the end.
    if (s[p] == '0') {
      ++p;
    } else if (s[p] >= '1' && s[p] <= '9') {
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    } else {
      return fail("invalid number");
    }
    if (p < s.size() && s[p] == '.') {
      ++p;
      // At least one digit is required after the point, and likewise after the exponent sign
      // below, so "1." and "1e+" are refused.
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return fail("invalid number");
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      ++p;
      if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return fail("invalid number");
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    }
    return true;
  }
  // Skips an array of plain non-negative integers ("[1,2,255]", the form of byte arrays)
  // in one tight loop; false, with the position unchanged, for anything else. With `bytes`
  // the values are collected too, while every one fits a byte (`fits` tells).
  bool skip_integer_array(std::vector<std::uint8_t>* bytes = nullptr, bool* fits = nullptr) {
    // All reading goes through the local pointer `q`; `p` is written only just before a true
    // return, which is what lets callers rescan from '[' after false.
    const char* base = s.data();
    const char* q = base + p + 1;
    const char* const end = base + s.size();
    bool all_fit = true;
    if (bytes) {
      bytes->clear();
      bytes->reserve((s.size() - p) / 4 + 16);
    }
    auto skip = [&] {
      while (q < end && is_ws(*q)) ++q;
    };
    auto dig = [&](const char* i) -> unsigned {
      // The subtraction is unsigned: characters below '0' wrap to huge values and the end of the
      // text gives 10, so a single comparison with 9 rules out both.
      return i < end ? static_cast<unsigned>(static_cast<unsigned char>(*i)) - '0' : 10u;
    };
    skip();
    if (q < end && *q == ']') {
      p = static_cast<std::size_t>(q + 1 - base);
      if (fits) *fits = true;
      return true;
    }
    for (;;) {
      unsigned v = dig(q);
      // This is also the exit for '-', for nested values and for the trailing comma in "[1,]"; the
      // full scanner then accepts or reports them.
      if (v > 9) return false;
      ++q;
      unsigned d = dig(q);
      if (d <= 9) {
        if (v == 0) return false;  // leading zero: let the full scanner report it
        const char* first = q - 1;
        // Stops after four digits, so `v` stays at most 9999 and cannot overflow; the loop after
        // it skips the remaining digits. "256" ends with v = 256 after three digits and clears
        // `all_fit`, yet the array is still scanned to its end.
        do {
          v = v * 10 + d;
          ++q;
          d = dig(q);
        } while (d <= 9 && q - first < 4);
        while (d <= 9) {  // long numbers: only skipped
          ++q;
          d = dig(q);
        }
        if (q - first > 3 || v > 255) all_fit = false;
      }
      // A fraction or exponent makes this something other than a plain integer, even in the form
      // "1e2", so the whole array goes back to the full scanner.
      if (q < end && (*q == '.' || *q == 'e' || *q == 'E')) return false;
      if (bytes && all_fit) bytes->push_back(static_cast<std::uint8_t>(v));
      if (q < end && *q == ',') {
        ++q;
        if (q < end && is_ws(*q)) skip();
        continue;
      }
      skip();
      if (q < end && *q == ',') {
        ++q;
        skip();
        continue;
      }
      if (q < end && *q == ']') {
        p = static_cast<std::size_t>(q + 1 - base);
        if (fits) *fits = all_fit;
        // Elements collected before the first one that did not fit are dropped, so no caller can
        // take a partial array for the whole.
        if (bytes && !all_fit) bytes->clear();
        return true;
      }
      return false;
    }
  }
  // Reads one value, building its tree into `out` when given, else only checking it (arrays
  // of plain integers then take a faster path). Integers written without fraction or
  // exponent stay integers at any size: those beyond 64 bits are kept as their digits (see
  // big_integer below).
  bool walk(nlohmann::json* out, int depth) {
    ws();
    if (p >= s.size()) return fail("EOF while parsing a value");
    switch (s[p]) {
      case '"': {
        if (!out) return string(nullptr);
        std::string text;
        if (!string(&text)) return false;
        *out = std::move(text);
        return true;
      }
      case 't':
        // The value is stored before the word is checked. After a failure the content of `out` has
        // no meaning, and the callers discard it.
        if (out) *out = true;
        return literal("true");
      case 'f':
        if (out) *out = false;
        return literal("false");
      case 'n':
        if (out) *out = nullptr;
        return literal("null");
      case '[': {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        // When only checking, an array of plain integers is finished here. On false the cursor
        // still stands at '[' and the general loop below starts from there.
        if (!out && skip_integer_array()) return true;
        ++p;
        if (out) *out = nlohmann::json::array();
        ws();
        if (p < s.size() && s[p] == ']') {
          ++p;
          return true;
        }
        for (;;) {
          nlohmann::json element;
          // Passing null down keeps the whole subtree in checking mode; `element` then stays an
          // unused null value.
          if (!walk(out ? &element : nullptr, depth + 1)) return false;
          if (out) out->push_back(std::move(element));
          ws();
          if (p >= s.size()) return fail("EOF while parsing a list");
          if (s[p] == ',') {
            ++p;
            continue;
          }
          if (s[p] == ']') {
            ++p;
            return true;
          }
          return fail("expected `,` or `]`");
        }
      }
      case '{': {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ++p;
        if (out) *out = nlohmann::json::object();
        ws();
        if (p < s.size() && s[p] == '}') {
          ++p;
          return true;
        }
        for (;;) {
          ws();
          if (p >= s.size()) return fail("EOF while parsing an object");
          if (s[p] != '"') return fail("key must be a string");
          std::string key;
          if (!string(out ? &key : nullptr)) return false;
          ws();
          if (p >= s.size() || s[p] != ':') return fail("expected `:`");
          ++p;
          nlohmann::json member;
          if (!walk(out ? &member : nullptr, depth + 1)) return false;
          if (out) (*out)[key] = std::move(member);  // a repeated key keeps its last value
          ws();
          if (p >= s.size()) return fail("EOF while parsing an object");
          if (s[p] == ',') {
            ++p;
            continue;
          }
          if (s[p] == '}') {
            ++p;
            return true;
          }
          return fail("expected `,` or `}`");
        }
      }
      default: {
        const std::size_t start = p;
        if (!(s[p] == '-' || (s[p] >= '0' && s[p] <= '9'))) return fail("expected value");
        if (!number()) return false;
        // Range is examined only when a tree is built. A scan therefore accepts 1e400 as
        // well-formed, and the "number out of range" exception appears later, when parse_member()
        // reads that member.
        return !out || number_value(s.substr(start, p - start), *out);
      }
    }
  }
  bool build(nlohmann::json& out, int depth) { return walk(&out, depth); }
  bool value(int depth) { return walk(nullptr, depth); }
  // The value of a number token already checked by number().
  bool number_value(std::string_view t, nlohmann::json& out) {
    const char* b = t.data();
    const char* e = b + t.size();
    if (t.find_first_of(".eE") == std::string_view::npos) {
      // Non-negative integers are stored unsigned, so 18446744073709551615 still fits; one more
      // makes from_chars() report overflow and falls through to the digit form. "-0" takes the
      // signed branch and becomes integer 0.
      if (t.front() == '-') {
        std::int64_t i = 0;
        if (std::from_chars(b, e, i).ec == std::errc()) {
          out = i;
          return true;
        }
      } else {
        std::uint64_t u = 0;
        if (std::from_chars(b, e, u).ec == std::errc()) {
          out = u;
          return true;
        }
      }
      out = make_big_integer(t);
      return true;
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    // A value too small for a double reads as the nearest one (zero or subnormal), as the
    // C reader gives it; one too large has none.
    if (r.ec == std::errc::result_out_of_range) d = c_strtod(std::string(t));
    // "1e400" comes back from strtod as infinity and is refused here; "1e-400" comes back as zero
    // and passes.
    if (!std::isfinite(d)) throw std::runtime_error("number out of range");
    out = d;
    return true;
  }
};

}  // namespace

// The length includes leading whitespace but not what follows the value: "  12 ," gives 4.
// Trailing text is no error here, which lets decode_byte_array() measure a single element in the
// middle of an array.
Result<std::size_t> scan_value(std::string_view text) {
  Scanner sc(text);
  if (!sc.value(0)) return err(sc.error);
  return sc.p;
}

// Sets only the flag: member() and take_bytes() find nothing in such a payload, and syntax_error()
// is empty.
Payload Payload::from_bytes() {
  Payload p;
  p.bytes_ = true;
  return p;
}

// Walks the outer object here instead of through walk(), because the start and end offset of each
// member's value are needed. A valid body that is not an object, such as "[1,2]", leaves both the
// members and the error empty.
Payload Payload::from_json(std::string_view text) {
  Payload out;
  Scanner sc(text);
  sc.ws();
  if (sc.p < text.size() && text[sc.p] == '{') {
    // The argument object: record each member's text; a repeated key keeps the last.
    ++sc.p;
    sc.ws();
    bool ok = true;
    if (sc.p < text.size() && text[sc.p] == '}') {
      ++sc.p;
    } else {
      for (;;) {
        sc.ws();
        if (sc.p >= text.size()) {
          ok = sc.fail("EOF while parsing an object");
          break;
        }
        if (text[sc.p] != '"') {
          ok = sc.fail("key must be a string");
          break;
        }
        std::string key;
        if (!sc.string(&key)) {
          ok = false;
          break;
        }
        sc.ws();
        if (sc.p >= text.size() || text[sc.p] != ':') {
          ok = sc.fail("expected `:`");
          break;
        }
        ++sc.p;
        sc.ws();
        std::size_t start = sc.p;
        // Arrays of small integers (byte arrays) are decoded during this one pass.
        std::vector<std::uint8_t> bytes;
        bool fits = false;
        if (start < text.size() && text[start] == '[' && sc.skip_integer_array(&bytes, &fits)) {
          // Each outcome replaces or erases the cached bytes of the same key. Without the erase,
          // {"a":[1],"a":[300]} would keep the bytes of the first "a" beside the text of the
          // second.
          if (fits) out.bytes_cache_[key] = std::move(bytes);
          else out.bytes_cache_.erase(key);
        } else {
          out.bytes_cache_.erase(key);
          // Depth 1, because the outer object is already open and counts towards the limit.
          if (!sc.value(1)) {
            ok = false;
            break;
          }
        }
        // `key` is moved from here, so this has to come after the cache updates that still read
        // it. The slice runs from the first byte of the value to its last, without surrounding
        // whitespace.
        out.members_[std::move(key)] = text.substr(start, sc.p - start);
        sc.ws();
        if (sc.p < text.size() && text[sc.p] == ',') {
          ++sc.p;
          continue;
        }
        if (sc.p < text.size() && text[sc.p] == '}') {
          ++sc.p;
          break;
        }
        ok = sc.fail(sc.p >= text.size() ? "EOF while parsing an object" : "expected `,` or `}`");
        break;
      }
    }
    // Members found before the error are dropped too, so a malformed body offers no arguments at
    // all.
    if (!ok) {
      out.members_.clear();
      out.bytes_cache_.clear();
      out.error_ = sc.error;
      return out;
    }
  } else if (!sc.value(0)) {
    out.error_ = sc.error;
    return out;
  }
  sc.ws();
  // Only whitespace may follow the value. Everything before it was accepted, so `error` is still
  // empty and fail() records this message.
  if (sc.p != text.size()) {
    out.members_.clear();
    out.bytes_cache_.clear();
    sc.fail("trailing characters");
    out.error_ = sc.error;
  }
  return out;
}

// Works once per member: the entry is erased, so a second call gives none. member() still returns
// the raw text, from which decode_byte_array() can produce the bytes again.
std::optional<std::vector<std::uint8_t>> Payload::take_bytes(std::string_view key) {
  auto it = bytes_cache_.find(key);
  if (it == bytes_cache_.end()) return std::nullopt;
  std::vector<std::uint8_t> v = std::move(it->second);
  bytes_cache_.erase(it);
  return v;
}

std::optional<std::string_view> Payload::member(std::string_view key) const {
  // The map's std::less<> comparator allows a lookup by string_view without building a
  // std::string.
  auto it = members_.find(key);
  if (it == members_.end()) return std::nullopt;
  return it->second;
}

// Byte positions in the messages count from the start of `text`, so for a member they are relative
// to that member and not to the whole body.
nlohmann::json parse_member(std::string_view text) {
  Scanner sc(text);
  nlohmann::json v;
  if (!sc.build(v, 0)) throw std::runtime_error(sc.error);
  sc.ws();
  if (sc.p != text.size()) {
    sc.fail("trailing characters");
    throw std::runtime_error(sc.error);
  }
  return v;
}

bool is_big_integer(const nlohmann::json& v) {
  // The subtype is what tells a stored integer from any other binary value; both conversions and
  // messages depend on this test.
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kBigIntegerSubtype;
}

std::string big_integer_text(const nlohmann::json& v) {
  const auto& b = v.get_binary();
  return std::string(b.begin(), b.end());
}

std::string describe(const nlohmann::json& v) {
  using V = nlohmann::json::value_t;
  switch (v.type()) {
    case V::null: return "null";
    case V::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case V::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case V::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case V::number_float: return "floating point `" + json::format_double(v.get<double>()) + "`";
    case V::binary:
      // Worded like any other integer, so the binary storage does not show in messages.
      if (is_big_integer(v)) return "integer `" + big_integer_text(v) + "`";
      return "value";
    case V::string: return "string " + json::quote(v.get_ref<const std::string&>());
    case V::array: return "sequence";
    case V::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// For an integer that has the right kind but lies outside the range: 300 for a byte gives "invalid
// value: integer `300`, expected u8". A value of another kind, such as true, goes to
// invalid_type().
std::string invalid_value_integer(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string> decode_text(const nlohmann::json& v) {
  if (!v.is_string()) return err(invalid_type(v, kExpectString));
  return v.get<std::string>();
}

Result<bool> decode_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, kExpectBool));
  return v.get<bool>();
}

namespace {

// An integer member within [lo, hi], compared in 64 bits on the side of its sign.
template <class T>
Result<T> decode_integer(const nlohmann::json& v, std::string_view word) {
  // Has to come before the is_number_integer() test, which is also true for unsigned values;
  // reading a large one as int64 would turn it negative. For i32, 5000000000 is compared as
  // unsigned with 2147483647 and refused.
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return err(invalid_value_integer(v, word));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    // Values from parse_member() are non-negative here only for "-0", since other non-negative
    // numbers are stored unsigned. Every unsigned target accepts that zero and refuses all below
    // it.
    if (i >= 0) {
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return err(invalid_value_integer(v, word));
    } else if constexpr (std::is_unsigned_v<T>) {
      return err(invalid_value_integer(v, word));
    } else if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return err(invalid_value_integer(v, word));
    }
    return static_cast<T>(i);
  }
  // Beyond 64 bits: still an integer, outside every integer type.
  return err(is_big_integer(v) ? invalid_value_integer(v, word) : invalid_type(v, word));
}

}  // namespace

Result<std::int32_t> decode_i32(const nlohmann::json& v) { return decode_integer<std::int32_t>(v, kExpectI32); }
Result<std::uint32_t> decode_u32(const nlohmann::json& v) { return decode_integer<std::uint32_t>(v, kExpectU32); }
Result<std::int64_t> decode_i64(const nlohmann::json& v) { return decode_integer<std::int64_t>(v, kExpectI64); }
Result<std::uint64_t> decode_u64(const nlohmann::json& v) { return decode_integer<std::uint64_t>(v, kExpectU64); }

Result<double> decode_f64(const nlohmann::json& v) {
  if (v.is_number_float()) return v.get<double>();
  // Integers are accepted for a floating-point parameter; above 2^53 the conversion may round to a
  // neighbouring double.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (is_big_integer(v)) {
    const std::string digits = big_integer_text(v);
    double d = 0;
    // The digits are read directly as a double: a 1 with 20 zeros becomes 1e20, while a number of
    // 400 digits has no finite double and is refused.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ec == std::errc() && std::isfinite(d)) return d;
    return err("number out of range");
  }
  return err(invalid_type(v, kExpectF64));
}

Result<std::vector<std::uint8_t>> decode_byte_array(std::string_view text) {
  std::vector<std::uint8_t> out;
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_ws = [&] {
    while (p < end && is_ws(*p)) ++p;
  };
  auto digit = [&](const char* q) -> unsigned {
    return q < end ? static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0' : 10u;
  };
  skip_ws();
  if (p >= end || *p != '[') {
    // Not an array. The scan comes first so that malformed text gets its syntax message; only a
    // well-formed value is parsed, to name its type in the refusal. Empty text ends here as well.
    auto len = scan_value(text.substr(static_cast<std::size_t>(p - text.data())));
    if (!len) return err(len.error());
    try {
      return err(invalid_type(parse_member(text), kExpectSequence));
    } catch (const std::exception& e) {
      return err(e.what());
    }
  }
  ++p;
  // About four bytes of text per element is typical ("255,"); reserving avoids regrowth.
  out.reserve(text.size() / 4 + 16);
  skip_ws();
  // An empty array is valid and gives no bytes. Neither this return nor the one at the end of the
  // loop looks at text behind the bracket.
  if (p < end && *p == ']') return out;
  for (;;) {
    const char* start = p;
    // Fast path: 1 to 3 digits without a leading zero, at most 255, then a separator.
    unsigned v = digit(p);
    bool plain = false;
    if (v <= 9) {
      // Traced for "255": v goes 2, 25, 255 and the next character is no digit, so `plain` holds.
      // "256" fails the limit, "1000" still has a digit left, and "07" stops at the zero; all
      // three go to the slow path.
      ++p;
      unsigned d = digit(p);
      if (d > 9) {
        plain = true;
      } else if (v != 0) {
        v = v * 10 + d;
        ++p;
        d = digit(p);
        if (d > 9) {
          plain = true;
        } else {
          v = v * 10 + d;
          ++p;
          plain = digit(p) > 9 && v <= 255;
        }
      }
      // "1.5" or "1e2" begins like a plain integer, so the character after the digits decides. The
      // slow path rereads from `start`, which makes the advance of `p` harmless.
      if (plain && p < end && (*p == '.' || *p == 'e' || *p == 'E')) plain = false;
    }
    if (!plain) {
      // Describe the offending element from its own text.
      auto len = scan_value(std::string_view(start, static_cast<std::size_t>(end - start)));
      if (!len) return err(len.error());
      nlohmann::json el;
      try {
        el = parse_member(std::string_view(start, *len));
      } catch (const std::exception& e) {
        return err(e.what());
      }
      auto u = decode_u32(el);
      if (!u || *u > 255) {
        // An integer of any size is a value out of range, such as 256 or -1; everything else, 1.5
        // included, is a wrong type.
        if (el.is_number_integer() || el.is_number_unsigned() || is_big_integer(el))
          return err(invalid_value_integer(el, kExpectU8));
        return err(invalid_type(el, kExpectU8));
      }
      v = *u;  // e.g. "-0"
      // Continues behind the scanned element. For "07" the scan covers only "0", so the "7" is met
      // next and refused as a missing separator.
      p = start + *len;
    }
    out.push_back(static_cast<std::uint8_t>(v));
    if (p < end && *p == ',') {
      ++p;
      if (p < end && is_ws(*p)) skip_ws();
      continue;
    }
    skip_ws();
    if (p < end && *p == ',') {
      ++p;
      skip_ws();
      continue;
    }
    if (p < end && *p == ']') return out;
    // Reached for a foreign character after an element as well as for text that ends before ']';
    // this message carries no byte position.
    return err("expected `,` or `]`");
  }
}

}  // namespace lv::commands
