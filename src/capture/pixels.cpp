#include "capture/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lv::capture {

namespace {

// Present and made of visible ASCII or tabs.
const std::string* visible_header(const std::map<std::string, std::string>& headers,
                                  const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return nullptr;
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
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return header_error(name);
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return header_error(name);
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 4294967295ull) return header_error(name);
  }
  return static_cast<std::uint32_t>(n);
}

Result<double> parse_header_f64(const std::map<std::string, std::string>& headers,
                                const std::string& name) {
  const std::string* v = visible_header(headers, name);
  if (!v || v->empty()) return header_error(name);
  const std::string& s = *v;
  // strtod also takes hex forms and leading blanks: check the decimal grammar first.
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::string rest = s.substr(i);
  for (auto& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (rest == "inf" || rest == "infinity" || rest == "nan") {
    double d = rest == "nan" ? std::numeric_limits<double>::quiet_NaN()
                             : std::numeric_limits<double>::infinity();
    return (s[0] == '-') ? -d : d;
  }
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return header_error(name);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return header_error(name);
  }
  if (i != s.size()) return header_error(name);
  return std::strtod(s.c_str(), nullptr);
}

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
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((l[c] * a + d[c] * (255 - a)) / 255);
    }
    d[3] = 255;
  }
}

}  // namespace lv::capture
