/*
 * Appends JSON text to a caller's string, so a whole answer grows in one buffer. Scalars and
 * strings have their own writers; write_value walks a parsed tree, hands each node to the matching
 * writer and recurses through arrays and objects. quote and quote_ascii build a standalone literal
 * on top of the string writer, and ascii_only is a second pass over finished text. The writers
 * never clear the buffer or put commas between separate calls, so the caller keeps the nesting
 * right.
 */
#include "commands/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace lv::json {

// Splits the shortest scientific form into digits and exponent, then lays the digits out again by
// magnitude. Zero arrives as 0e+00 and leaves as 0.0. Infinity and NaN have no such form, which is
// why write_double filters them first.
std::string format_double(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t i = 0;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    i = 1;
  }
  std::string digits;
  for (; i < sci.size() && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits += sci[i];
  int e10 = 0;
  // The view has no terminating null, so atoi gets a copy; it accepts the plus sign and leading
  // zero of "+02".
  if (i < sci.size()) e10 = std::atoi(std::string(sci.substr(i + 1)).c_str());
  // value = digits * 10^k; kk is where the decimal point falls within the digits.
  const int len = static_cast<int>(digits.size());
  const int k = e10 - len + 1;
  const int kk = e10 + 1;
  // 640 has digits 64 and exponent 2, so k is 1 and kk is 3: one zero is added, then ".0". The
  // bound of 16 writes 1e15 in full and leaves 1e16 to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.5 has digits 125 and kk 2, so the point falls after "12".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has kk -2, so two zeros precede the digit. 1e-5 (kk -4) still lands here, 1e-6 does
    // not.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void write_null(std::string& out) { out += "null"; }
void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void write_int(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += format_double(v);
}

void write_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // A run that needs no escape (printable ASCII and whole UTF-8 sequences) goes in at once.
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char r = static_cast<unsigned char>(s[run]);
      if (r >= 0x80) {
        std::size_t n = utf8::sequence_length(s, run);
        // A malformed byte ends the run; what came before it is copied first, and the next round
        // meets the byte at the start.
        if (n == 0) break;
        run += n;
        continue;
      }
      if (r < 0x20 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8::sequence_length(s, i);
      if (n == 0) {
        // One replacement character per bad byte, advancing by one, so a valid sequence right
        // after it is still recognised.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void write_value(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: return write_bool(out, v.get<bool>());
    case T::number_integer: return write_int(out, v.get<std::int64_t>());
    // Kept apart from the signed case because values above the signed 64-bit maximum would
    // otherwise turn negative.
    case T::number_unsigned: return write_uint(out, v.get<std::uint64_t>());
    case T::number_float: return write_double(out, v.get<double>());
    case T::string: return write_string(out, v.get_ref<const std::string&>());
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      return;
    }
    case T::object: {
      Object o(out);
      for (const auto& [name, e] : v.items()) write_value(o.key(name), e);
      o.end();
      return;
    }
    case T::null:
    case T::binary:  // not made by a JSON text
    case T::discarded: break;
  }
  write_null(out);
}

std::string quote(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

// quote runs first: it repairs bad UTF-8 and adds the quotes, which the ASCII pass then leaves
// alone.
std::string quote_ascii(std::string_view s) { return ascii_only(quote(s)); }

std::string ascii_only(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x7F) {
      out += text[i++];
      continue;
    }
    char32_t c = 0xFFFD;  // for a byte that starts no well-formed sequence
    if (utf8::sequence_length(text, i) == 0)
      ++i;
    else
      c = utf8::next_code_point(text, i);
    if (c > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600: the upper bits give D83D, the lower ten DE00.
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(c);
    }
  }
  return out;
}

}  // namespace lv::json
