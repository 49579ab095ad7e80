#pragma once
// What the library benchmarks share: a throw-away HOME and made-up words (Hangul and
// Latin, drawn Zipf-like).
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace lv::bench {

// A fresh folder under the temporary folder, made HOME and the XDG folders' base.
inline std::filesystem::path temp_home(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  std::filesystem::path r = tmpl;
  ::setenv("HOME", r.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (r / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (r / ".config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (r / ".local/state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (r / ".cache").c_str(), 1);
  return r;
}

// A vocabulary of made-up words (Hangul syllables and Latin letters), so that any one word
// appears in a small share of the rows as it does in real window titles and screen text.
inline const std::vector<std::string>& vocabulary() {
  static std::vector<std::string> words = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 6000; ++i) {
      std::string w;
      int len = 2 + static_cast<int>(rng() % 5);
      for (int k = 0; k < len; ++k) {
        if (i % 2) {
          w += static_cast<char>('a' + rng() % 26);
        } else {
          std::uint32_t cp = 0xAC00 + rng() % 11172;
          w += static_cast<char>(0xE0 | (cp >> 12));
          w += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          w += static_cast<char>(0x80 | (cp & 0x3F));
        }
      }
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

// A word of at least three characters from the common part of the vocabulary.
inline const std::string& search_word(bool korean) {
  const auto& v = vocabulary();
  for (std::size_t i = 200; i < v.size(); ++i)
    if ((i % 2 == 0) == korean && v[i].size() >= (korean ? 9u : 4u)) return v[i];
  return v[0];
}

inline std::string phrase(std::mt19937& rng, int words) {
  // Zipf-like: low indexes are common words.
  const auto& v = vocabulary();
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    s += v[static_cast<std::size_t>(std::pow(u, 3) * (v.size() - 1))];
  }
  return s;
}

}  // namespace lv::bench
