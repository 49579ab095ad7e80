#pragma once
// Character error rate of a recognised text against its known text, and the `tesseract`
// command's reading of the same file, for comparing the program with its peer.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace lv::ocr::test {

// Code points of the text with each line's white-space runs made one blank, lines trimmed
// and empty lines dropped: both readers put their own spacing and paragraph gaps in.
inline std::u32string normalized_text(const std::string& text) {
  std::u32string out, line;
  auto flush = [&] {
    while (!line.empty() && line.back() == U' ') line.pop_back();
    if (line.empty()) return;
    if (!out.empty()) out += U'\n';
    out += line;
    line.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8::next_code_point(text, i);
    if (c == U'\n') {
      flush();
    } else if (utf8::is_white_space(c)) {
      if (!line.empty() && line.back() != U' ') line += U' ';
    } else {
      line += c;
    }
  }
  flush();
  return out;
}

// Edit distance (insertions, deletions, substitutions) over the known text's length.
inline double char_error_rate(const std::string& text, const std::string& truth) {
  const std::u32string a = normalized_text(text), b = normalized_text(truth);
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return static_cast<double>(prev[b.size()]) / static_cast<double>(std::max<std::size_t>(b.size(), 1));
}

// The command's text for the file in its own default page segmentation, with the given
// models ("eng", "kor+eng"); one OpenMP thread, which reads the same as several.
inline std::string tesseract_command_text(const std::filesystem::path& image, const std::string& models) {
  std::string cmd = "OMP_THREAD_LIMIT=1 tesseract '" + image.string() + "' - -l " + models + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

}  // namespace lv::ocr::test
