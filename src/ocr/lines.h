#pragma once
// Recognised lines: how the engine's raw lines become lines with a vertical extent, the
// Latin test, the English fallback's merge and the join into one text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr.h"

namespace lv::ocr {

inline constexpr const char* kLogTarget = "screen_capture_lib::commands::ocr";

struct RecognizedLine {
  std::string text;  // trimmed, never empty
  float top = 0;     // smallest top edge of the line's words
  float bottom = 0;  // largest bottom edge; both 0 without words
};

// Trims each line's text (dropping lines left empty) and takes the extent of its words;
// a not-a-number edge keeps the other value.
std::vector<RecognizedLine> lines_from_raw(const std::vector<platform::OcrRawLine>& raw);

// No Hangul (syllables, jamo, compatibility jamo) and at least one ASCII letter or digit.
bool is_latin_line(std::string_view text);

// Lets the English reading replace the Latin lines of the first: each takes the text of the
// English line overlapping it most (the later one on a tie) when that overlap reaches
// 0.3 x its height (at least 1). Returns the number of replaced lines.
std::size_t merge_english_lines(std::vector<RecognizedLine>& first,
                                const std::vector<RecognizedLine>& english);

// The lines' texts joined by single line feeds.
std::string join_lines(const std::vector<RecognizedLine>& lines);

}  // namespace lv::ocr
