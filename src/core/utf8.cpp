/*
 * Walks UTF-8 text one sequence at a time to check, repair, trim or count it. Checking and
 * repairing rest on sequence_length, whose 0 marks a bad byte. Trimming and counting step with
 * next_code_point, which advances the caller's index itself. Both need an index inside the string.
 */
#include "core/utf8.h"

#include <algorithm>
#include <cstdint>

namespace lv::utf8 {

std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  // C0 and C1 could only begin overlong forms and F5 to FF lie above the range, so those bytes,
  // like stray continuation bytes, end in the return of 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t j = 1; j < n; ++j) {
    if ((b(i + j) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + j) & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 decodes to 0, an overlong form, and ED A0
  // 80 to the surrogate D800.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize(std::string_view s, std::size_t max_bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(std::min(s.size(), max_bytes));
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i);
    // One bad byte grows to three in the output, so the limit is checked against what would be
    // written, and the first item that doesn't fit ends the result.
    std::size_t add = n ? n : 3;
    if (out.size() + add > max_bytes) break;
    if (n)
      out.append(s.substr(i, n));
    else
      out.append(kReplacement, 3);
    i += n ? n : 1;
  }
  return out;
}

// Decodes one UTF-8 code point at s[i]; advances i. Invalid bytes read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : ((c >> 5) == 6 ? 2 : ((c >> 4) == 14 ? 3 : ((c >> 3) == 30 ? 4 : 0)));
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : (len == 2 ? (c & 0x1F) : (len == 3 ? (c & 0x0F) : (c & 0x07)));
  for (int k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      // Only the lead byte is used up, so the byte that broke the sequence is read again on its
      // own: E2 41 42 gives U+FFFD, A, B.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view s) {
  // Find the first and last code points that are not white space.
  std::size_t i = 0, first = std::string_view::npos, end = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (!is_white_space(cp)) {
      if (first == std::string_view::npos) first = at;
      end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, end - first));
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

}  // namespace lv::utf8
