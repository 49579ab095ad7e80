#pragma once
// A synthetic scrolling document: content rows (smooth, noise, periodic or text) seen through a
// view with an optional fixed header and footer (flat or with content) and a fixed side
// panel. One generator serves the stitch, trim and loop tests and the desktop test client.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace lv::testing {

// Text: dark glyphs on white in lines of kTextLine rows, each line its number and letters of
// varying length, every letter drawn the same wherever it stands (the content a text editor
// shows, whose rows a join can confirm).
// Sparse: a plain page with one small dark mark on each text line, at a place of its own (a
// terminal's few characters in a wide window): frames a step apart differ in few pixels.
enum class DocContent {
  Smooth,
  Noise,
  Periodic,
  Text,
  Sparse
};

struct DocSpec {
  int width = 400;
  int doc_rows = 3000;  // rows of scrolling content
  int view_height = 300;
  DocContent content = DocContent::Noise;
  int header = 0, footer = 0;  // fixed rows at the top and bottom of the view
  bool header_flat = false, footer_flat = false;
  int side = 0;               // fixed columns at the left
  std::uint32_t seed = 1;
  int period = 24;            // rows of one period of periodic content
  // Columns at the start of every content line (right of the side panel) that are the same on
  // every line, repeating every kTextLine rows, as "Entry 0" before each number.
  int prefix = 0;

  int body() const { return view_height - header - footer; }
  // The largest scroll offset: the last content row sits at the bottom of the body.
  int max_offset() const { return std::max(0, doc_rows - body()); }
};

inline std::uint32_t doc_hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

inline void put(std::uint8_t* p, std::uint32_t rgb) {
  p[0] = std::uint8_t(rgb >> 16), p[1] = std::uint8_t(rgb >> 8), p[2] = std::uint8_t(rgb), p[3] = 255;
}

inline constexpr int kTextLine = 19, kTextCell = 9, kTextGlyphW = 7, kTextGlyphH = 11, kTextMargin = 8;

// The character at column `col` of text line `line`: its number (four digits), a colon, then
// letters and spaces; 0 past the line's end.
inline char text_char(int line, int col, std::uint32_t seed) {
  int len = 30 + int(doc_hash(std::uint32_t(line), 0, seed + 11) % 90);
  if (col >= len) return 0;
  if (col < 4) {
    int d = line;
    for (int i = 3; i > col; --i) d /= 10;
    return char('0' + d % 10);
  }
  if (col == 4) return ':';
  std::uint32_t h = doc_hash(std::uint32_t(col), std::uint32_t(line), seed + 12);
  return h % 6 == 0 ? ' ' : char('a' + (h >> 8) % 26);
}

inline std::uint32_t text_pixel(const DocSpec& s, int x, int y) {
  constexpr std::uint32_t kPaper = 0xffffff;
  int line = y / kTextLine, gy = y % kTextLine - 4;
  if (gy < 0 || gy >= kTextGlyphH || x < kTextMargin) return kPaper;
  int col = (x - kTextMargin) / kTextCell, gx = (x - kTextMargin) % kTextCell;
  if (gx >= kTextGlyphW) return kPaper;
  char c = text_char(line, col, s.seed);
  if (c == 0 || c == ' ') return kPaper;
  // Ink, its antialiased edge, or paper: the glyph's own pattern.
  switch (doc_hash(std::uint32_t(gx), std::uint32_t(gy), std::uint32_t(c)) % 5) {
    case 0:
    case 1: return 0x202020;
    case 2: return 0x9a9a9a;
    default: return kPaper;
  }
}

inline std::uint32_t sparse_pixel(const DocSpec& s, int x, int y) {
  int line = y / kTextLine, gy = y % kTextLine;
  int at = kTextMargin + int(doc_hash(std::uint32_t(line), 7, s.seed) % std::uint32_t(std::max(1, s.width - 40)));
  return gy >= 8 && gy < 10 && x >= at && x < at + 6 ? 0x101010 : 0xffffff;
}

// The colour of content row `y`, column `x`.
inline std::uint32_t content_pixel(const DocSpec& s, int x, int y) {
  if (x >= s.side && x < s.side + s.prefix)
    return doc_hash(std::uint32_t(x), std::uint32_t(y % kTextLine), s.seed + 404) % 3 == 0 ? 0x202020 : 0xffffff;
  switch (s.content) {
    case DocContent::Sparse: return sparse_pixel(s, x, y);
    case DocContent::Text: return text_pixel(s, x, y);
    case DocContent::Noise: return doc_hash(std::uint32_t(x), std::uint32_t(y), s.seed) & 0xffffff;
    case DocContent::Periodic: return doc_hash(std::uint32_t(x), std::uint32_t(y % s.period), s.seed) & 0xffffff;
    case DocContent::Smooth: {
      std::uint32_t r = std::uint32_t(x * 255 / std::max(1, s.width - 1));
      std::uint32_t g = std::uint32_t(y * 3) & 255;
      std::uint32_t b = std::uint32_t((x + y) / 2) & 255;
      return r << 16 | g << 8 | b;
    }
  }
  return 0;
}

inline std::uint32_t band_pixel(int x, int y, bool flat, std::uint32_t salt) {
  return flat ? 0x3c78d8u ^ (salt & 0x0f0f0f) : doc_hash(std::uint32_t(x), std::uint32_t(y), salt) & 0xffffff;
}

// The view scrolled down by `offset` content rows.
inline imaging::Image doc_frame(const DocSpec& s, int offset) {
  imaging::Image img(s.width, s.view_height);
  for (int r = 0; r < s.view_height; ++r) {
    for (int x = 0; x < s.width; ++x) {
      std::uint32_t c;
      if (x < s.side) c = band_pixel(x, r, false, s.seed + 303);
      else if (r < s.header) c = band_pixel(x, r, s.header_flat, s.seed + 101);
      else if (r >= s.view_height - s.footer) c = band_pixel(x, r, s.footer_flat, s.seed + 202);
      else c = content_pixel(s, x, offset + r - s.header);
      put(img.pixel(x, r), c);
    }
  }
  return img;
}

// What stitching the views from offset 0 down to `last_offset` gives: the header, content
// rows 0 .. last_offset + body, the footer (no side panel).
inline imaging::Image doc_expected(const DocSpec& s, int last_offset) {
  int rows = s.header + last_offset + s.body() + s.footer;
  imaging::Image img(s.width, rows);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < s.width; ++x) {
      std::uint32_t c;
      if (r < s.header) c = band_pixel(x, r, s.header_flat, s.seed + 101);
      else if (r >= rows - s.footer) c = band_pixel(x, r - rows + s.view_height, s.footer_flat, s.seed + 202);
      else c = content_pixel(s, x, r - s.header);
      put(img.pixel(x, r), c);
    }
  return img;
}

// Views at offsets 0, step, 2*step, ... with the last one clamped to the end of the content.
inline std::vector<imaging::Image> doc_frames(const DocSpec& s, int step, int count) {
  std::vector<imaging::Image> out;
  for (int i = 0; i < count; ++i) out.push_back(doc_frame(s, std::min(i * step, s.max_offset())));
  return out;
}

}  // namespace lv::testing
