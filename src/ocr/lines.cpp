/*
 * Turns the engine's raw lines into trimmed text with a vertical extent, then lets a second,
 * English reading correct the first. The extents exist for that merge, which pairs lines of the
 * two readings by vertical overlap alone. Joining comes last, since it drops the extents.
 */
#include "ocr/lines.h"

#include <algorithm>
#include <cmath>

#include "core/utf8.h"

namespace lv::ocr {

namespace {

// min and max where a not-a-number operand yields the other one.
float nan_min(float a, float b) {
  // std::min alone would depend on operand order, as comparisons with not-a-number are false:
  // min(NaN, 5) is NaN but min(5, NaN) is 5. The result is NaN only when both are.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
float nan_max(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

bool is_hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

}  // namespace

std::vector<RecognizedLine> lines_from_raw(const std::vector<platform::OcrRawLine>& raw) {
  std::vector<RecognizedLine> out;
  for (const auto& r : raw) {
    std::string text = utf8::trim_white_space(utf8::sanitize(r.text));
    if (text.empty()) continue;
    RecognizedLine l{std::move(text), 0, 0};
    bool any = false;
    float top = 0, bottom = 0;
    for (const auto& w : r.words) {
      float t = w.y, b = w.y + w.height;
      // The first word seeds the extent; starting from 0 would pin the top there. Words at 40 to
      // 52 and 38 to 50 give 38 to 52.
      if (!any) {
        top = t;
        bottom = b;
        any = true;
      } else {
        top = nan_min(top, t);
        bottom = nan_max(bottom, b);
      }
    }
    if (any) {
      l.top = top;
      l.bottom = bottom;
    }
    out.push_back(std::move(l));
  }
  return out;
}

bool is_latin_line(std::string_view text) {
  bool ascii_alnum = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8::next_code_point(text, i);
    // One Hangul character decides, whatever else the line holds: "A4 용지" is not Latin.
    if (is_hangul(c)) return false;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ascii_alnum = true;
  }
  return ascii_alnum;
}

std::size_t merge_english_lines(std::vector<RecognizedLine>& first,
                                const std::vector<RecognizedLine>& english) {
  std::size_t replaced = 0;
  for (auto& line : first) {
    if (!is_latin_line(line.text)) continue;
    const RecognizedLine* best = nullptr;
    float best_overlap = 0;
    for (const auto& e : english) {
      if (utf8::trim_white_space(e.text).empty()) continue;
      float overlap = nan_min(line.bottom, e.bottom) - nan_max(line.top, e.top);
      // Lines that lie apart give a negative overlap, which counts as none.
      if (std::isnan(overlap) || overlap < 0) overlap = 0;
      if (!best || overlap >= best_overlap) {  // a tie goes to the later line
        best = &e;
        best_overlap = overlap;
      }
    }
    if (!best) continue;
    // A line from 10 to 30 needs 6: an English line from 22 to 44 overlaps by 8 and replaces it,
    // one from 25 to 45 overlaps by 5 and does not. The need is at least 0.3, so a candidate
    // without overlap never wins.
    float need = 0.3f * std::max(1.0f, line.bottom - line.top);
    if (best_overlap >= need) {
      // Only the text changes; the extent stays, and one English line may serve several lines.
      line.text = best->text;
      ++replaced;
    }
  }
  return replaced;
}

std::string join_lines(const std::vector<RecognizedLine>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i].text;
  }
  return out;
}

}  // namespace lv::ocr
