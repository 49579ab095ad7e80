/*
 * Turns header text into numbers under strict rules and blends an annotation layer into captured
 * pixels. Both parsers fetch their value through visible_header, check its form character by
 * character and answer a refusal with the one text from header_error. The blend is separate from
 * them and works on raw four-byte pixels in the caller's buffer. No state is kept between calls,
 * so they need no order.
 */
#include "capture/pixels.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace lv::capture {

namespace {

// Present and made of visible ASCII or tabs.
const std::string* visible_header(const std::map<std::string, std::string>& headers,
                                  const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return nullptr;
  // Non-ASCII bytes are refused here. A space or an empty value still passes and is turned down by
  // the parsers.
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return nullptr;
  return &it->second;
}

Error header_error(const std::string& name) { return err("missing/invalid header " + name); }

}  // namespace

Result<std::uint32_t> parse_header_u32(const std::map<std::string, std::string>& headers,
                                       const std::string& name) {
  const std::string* v = visible_header(headers, name);
  if (!v) return header_error(name);
  std::string_view s = *v;
  // Only one plus is dropped: "++5" still begins with a sign and fails at the digit check, and "+"
  // alone leaves nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return header_error(name);
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return header_error(name);
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is within 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap, however long the text.
    if (n > 4294967295ull) return header_error(name);
  }
  return static_cast<std::uint32_t>(n);
}

// Strips the sign, tries the special words, checks the grammar and only then converts. Infinity
// and NaN are valid results, so a caller that needs a finite number must check for it.
Result<double> parse_header_f64(const std::map<std::string, std::string>& headers,
                                const std::string& name) {
  const std::string* v = visible_header(headers, name);
  if (!v || v->empty()) return header_error(name);
  std::string_view s = *v;
  const bool negative = s.front() == '-';
  if (s.front() == '+' || negative) s.remove_prefix(1);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string lower(s);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    double d = lower == "nan" ? std::numeric_limits<double>::quiet_NaN()
                              : std::numeric_limits<double>::infinity();
    return negative ? -d : d;
  }
  // Plain decimal grammar only (no hex forms, no blanks), parsed without the C locale: GTK
  // sets the user's locale, whose decimal separator may be a comma.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  // Digits on one side of the point are enough: ".5" and "5." pass, "." does not.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return header_error(name);
  bool exp_negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return header_error(name);
  }
  if (i != s.size()) return header_error(name);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // from_chars leaves d unset here, so the sign of the exponent picks the value: "1e999" gives
  // infinity, "1e-999" zero.
  if (ec == std::errc::result_out_of_range) {
    // As the C library does: too large is infinite, too small is zero.
    d = exp_negative ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return header_error(name);
  }
  return negative ? -d : d;
}

// Covers only the whole pixels both buffers have; a longer tail in either stays untouched.
void blend_annotation_layer(std::span<std::uint8_t> image, std::span<const std::uint8_t> layer) {
  std::size_t n = std::min(image.size() / 4, layer.size() / 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* l = layer.data() + i * 4;
    std::uint8_t* d = image.data() + i * 4;
    unsigned a = l[3];
    if (a == 0) continue;
    if (a == 255) {
      d[0] = l[0];
      d[1] = l[1];
      d[2] = l[2];
    } else {
      // For a layer value of 200 at alpha 128 over 100: (25600 + 12700) / 255 gives 150, rounded
      // down.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((l[c] * a + d[c] * (255 - a)) / 255);
    }
    d[3] = 255;
  }
}

}  // namespace lv::capture
