#include <gtest/gtest.h>

#include <cmath>

#include "imaging/image.h"
#include "ocr/prepare.h"

namespace lv::ocr {
namespace {

TEST(OcrPrepare, SizesTable) {
  struct Case {
    int w, h, line, nw, nh;
  } cases[] = {
      {200, 100, 8, 600, 300},      // 8 px lines: three times
      {200, 100, 4, 800, 400},      // at most four times
      {618, 240, 12, 1236, 480},    // an editor's 12 px lines: twice
      {490, 179, 50, 490, 179},     // a 44 px heading stays as it is
      {490, 179, 24, 490, 179},     // lines already 24 px tall
      {1920, 1080, 8, 5333, 3000},  // a screen of 8 px text: within 16 million pixels
      {992, 11383, 12, 1181, 13550},
      {3000, 200, 6, 10000, 667},   // no wider than the engine takes
      {300, 100, 0, 300, 100},      // no text: nothing resampled
      {1, 1, 6, 4, 4},
  };
  for (auto& c : cases) {
    auto [nw, nh] = prepared_size(c.w, c.h, c.line);
    EXPECT_EQ(nw, c.nw) << c.w << "x" << c.h << " lines " << c.line;
    EXPECT_EQ(nh, c.nh) << c.w << "x" << c.h << " lines " << c.line;
    EXPECT_LE(static_cast<std::uint64_t>(nw) * static_cast<std::uint64_t>(nh), kMaxPreparedPixels + 20000);
  }
}

TEST(OcrPrepare, FactorByLineHeight) {
  EXPECT_FLOAT_EQ(enlarge_factor(0), 1.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(4), 4.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(6), 4.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(8), 3.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(12), 2.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(16), 1.5f);
  EXPECT_FLOAT_EQ(enlarge_factor(24), 1.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(60), 1.0f);
}

// Rows of ink `line` px tall every `pitch` px, on a background of `bg`.
std::vector<std::uint8_t> ruled(int w, int h, int line, int pitch, std::uint8_t bg, std::uint8_t fg) {
  std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h, bg);
  for (int y = 0; y < h; ++y)
    if (y % pitch >= 4 && y % pitch < 4 + line)
      for (int x = 0; x < w; x += 2) g[static_cast<std::size_t>(y) * w + x] = fg;
  return g;
}

TEST(OcrPrepare, LineHeightOfTheText) {
  EXPECT_EQ(text_line_height(ruled(300, 200, 13, 20, 255, 0), 300, 200), 13);
  EXPECT_EQ(text_line_height(ruled(300, 200, 13, 20, 30, 220), 300, 200), 13);  // light on dark
  EXPECT_EQ(text_line_height(ruled(300, 200, 2, 20, 255, 0), 300, 200), 0);     // rules only
  EXPECT_EQ(text_line_height(std::vector<std::uint8_t>(300 * 200, 128), 300, 200), 0);
  EXPECT_EQ(text_line_height(ruled(300, 200, 13, 20, 140, 128), 300, 200), 0);  // no contrast
  // Two columns whose lines do not line up are measured apart.
  auto g = ruled(192, 200, 10, 20, 255, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 96; x < 192; ++x) g[static_cast<std::size_t>(y) * 192 + x] = (y + 10) % 20 >= 4 && (y + 10) % 20 < 14 ? 0 : 255;
  EXPECT_EQ(text_line_height(g, 192, 200), 10);
}

std::vector<std::uint8_t> levels(std::initializer_list<std::pair<std::uint8_t, int>> parts) {
  std::vector<std::uint8_t> g;
  for (auto [v, n] : parts) g.insert(g.end(), static_cast<std::size_t>(n), v);
  return g;
}

// A gray canvas to draw rectangles on.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int w_, int h_, std::uint8_t bg) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_, bg) {}
  std::uint8_t& at(int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }
  void fill(int x, int y, int rw, int rh, std::uint8_t v) {
    for (int yy = y; yy < y + rh; ++yy)
      for (int xx = x; xx < x + rw; ++xx) at(xx, yy) = v;
  }
  void frame(int x, int y, int rw, int rh, int t, std::uint8_t v) {
    fill(x, y, rw, t, v);
    fill(x, y + rh - t, rw, t, v);
    fill(x, y, t, rh, v);
    fill(x + rw - t, y, t, rh, v);
  }
  // Whether every pixel of the rectangle holds v.
  bool all(int x, int y, int rw, int rh, std::uint8_t v) {
    for (int yy = y; yy < y + rh; ++yy)
      for (int xx = x; xx < x + rw; ++xx)
        if (at(xx, yy) != v) return false;
    return true;
  }
};

TEST(OcrPrepare, MaskRectanglesTable) {
  // Each case draws one shape at (20, 20) on a ground of `ground`, with lines of text 12 px
  // tall; `masked` says whether the shape is to be painted over with the ground.
  struct Case {
    const char* name;
    int w, h, thickness;  // thickness 0: solid
    std::uint8_t ground, level;
    bool masked;
  } cases[] = {
      {"a terminal's cursor block, white on black", 9, 19, 0, 0, 255, true},
      {"a cursor block, black on white", 6, 13, 0, 255, 0, true},
      {"a gray block on a dark gray editor", 8, 17, 0, 36, 200, true},
      {"a cursor block a pixel taller than the lines", 6, 13, 0, 0, 255, true},
      {"a bar no taller than the lines' ink", 30, 12, 0, 0, 255, false},
      {"a swatch far larger than a letter", 60, 40, 0, 250, 30, true},
      {"a hollow cursor (terminal without the focus)", 9, 19, 1, 0, 255, true},
      {"a hollow cursor drawn two pixels thick", 10, 20, 2, 255, 0, true},
      {"the stem of a bold i", 5, 15, 0, 255, 20, false},
      {"a dash", 10, 3, 0, 255, 0, false},
      {"a dot", 4, 4, 0, 255, 0, false},
      {"a block shorter than the lines", 9, 10, 0, 0, 255, false},
      {"a block of too little contrast", 9, 19, 0, 0, 50, false},
      {"a frame taller than two lines (a box around text)", 20, 30, 1, 255, 0, false},
      {"a frame wider than tall", 30, 19, 1, 255, 0, false},
  };
  for (const auto& c : cases) {
    Canvas cv(80, 80, c.ground);
    if (c.thickness == 0)
      cv.fill(20, 20, c.w, c.h, c.level);
    else
      cv.frame(20, 20, c.w, c.h, c.thickness, c.level);
    const auto before = cv.px;
    EXPECT_EQ(mask_rectangles(cv.px, cv.w, cv.h, 12), c.masked ? 1 : 0) << c.name;
    if (c.masked)
      EXPECT_TRUE(cv.all(0, 0, cv.w, cv.h, c.ground)) << c.name;
    else
      EXPECT_EQ(cv.px, before) << c.name;
  }
}

TEST(OcrPrepare, MaskLeavesWhatIsNoLoneRectangle) {
  // A block with a letter's hole in it: a terminal's cursor over a character, a selection.
  Canvas holed(80, 80, 0);
  holed.fill(20, 20, 9, 19, 255);
  holed.fill(23, 25, 3, 8, 0);
  auto before = holed.px;
  EXPECT_EQ(mask_rectangles(holed.px, 80, 80, 12), 0);
  EXPECT_EQ(holed.px, before);
  // An empty input field: its white inside is a block framed by its border, on a gray
  // dialog; neither the inside nor the border goes.
  Canvas field(200, 80, 200);
  field.frame(10, 20, 150, 30, 1, 120);
  field.fill(11, 21, 148, 28, 255);
  before = field.px;
  EXPECT_EQ(mask_rectangles(field.px, 200, 80, 12), 0);
  EXPECT_EQ(field.px, before);
  // The inside of a hollow cursor is no block of its own: the frame goes, the inside stays.
  Canvas hollow(80, 80, 0);
  hollow.frame(20, 20, 9, 19, 1, 255);
  EXPECT_EQ(mask_rectangles(hollow.px, 80, 80, 12), 1);
  EXPECT_TRUE(hollow.all(0, 0, 80, 80, 0));
  // Without text lines nothing is masked.
  Canvas blank(80, 80, 0);
  blank.fill(20, 20, 9, 19, 255);
  EXPECT_EQ(mask_rectangles(blank.px, 80, 80, 0), 0);
  // A block touching the image's edge (a crop through the cursor) still stands alone.
  Canvas edge(80, 80, 0);
  edge.fill(0, 40, 9, 19, 255);
  EXPECT_EQ(mask_rectangles(edge.px, 80, 80, 12), 1);
  EXPECT_TRUE(edge.all(0, 0, 80, 80, 0));
}

TEST(OcrPrepare, MaskedCursorUnderTerminalText) {
  // Lines of "text" (dotted rows) in white on black with a cursor block at the start of
  // the line below them: the block goes, the text stays as it was.
  Canvas cv(300, 120, 0);
  for (int line = 0; line < 4; ++line)
    for (int y = 4 + line * 19; y < 16 + line * 19; ++y)
      for (int x = 2; x < 280; x += 3) cv.at(x, y) = 255;
  cv.fill(2, 4 + 4 * 19 - 3, 9, 19, 255);
  auto text = cv;
  text.fill(2, 4 + 4 * 19 - 3, 9, 19, 0);
  EXPECT_EQ(mask_rectangles(cv.px, cv.w, cv.h, text_line_height(cv.px, cv.w, cv.h)), 1);
  EXPECT_EQ(cv.px, text.px);
}

TEST(OcrPrepare, PolarityByTheBackground) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> gray;
    bool inverted;
  } cases[] = {
      {"white text on black", levels({{0, 900}, {255, 100}}), true},
      {"light gray on a dark editor", levels({{36, 800}, {200, 200}}), true},
      {"black on white", levels({{255, 900}, {0, 100}}), false},
      {"dark text on mid gray", levels({{128, 900}, {20, 100}}), false},
      {"a dark panel that is not the most of the image", levels({{30, 300}, {240, 600}, {0, 100}}), false},
      {"nothing", {}, false},
  };
  for (auto& c : cases) {
    auto g = c.gray;
    EXPECT_EQ(normalize_polarity(g), c.inverted) << c.name;
    for (std::size_t i = 0; i < g.size(); ++i)
      ASSERT_EQ(g[i], c.inverted ? 255 - c.gray[i] : c.gray[i]) << c.name;
  }
}

TEST(OcrPrepare, TailThresholds) {
  EXPECT_EQ(tail_threshold(99), 0u);
  EXPECT_EQ(tail_threshold(100), 1u);
  EXPECT_EQ(tail_threshold(199), 1u);
  EXPECT_EQ(tail_threshold(1000), 10u);
  EXPECT_EQ(tail_threshold(0), 0u);
}

TEST(OcrPrepare, StretchTable) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> gray;
    int low, high;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> maps;  // before -> after
  } cases[] = {
      {"one level is left alone", levels({{77, 500}}), 77, 77, {{77, 77}}},
      {"5 % at 0 and 95 % at 255", levels({{0, 50}, {255, 950}}), 0, 255, {{0, 0}, {255, 255}}},
      {"40 and 200", levels({{40, 500}, {200, 500}}), 40, 200, {{40, 0}, {200, 255}}},
      {"tails of 1 % are cut", levels({{0, 10}, {100, 980}, {150, 0}, {255, 10}}), 100, 100, {{100, 100}}},
      // clang-format off
      {"mid levels scale", levels({{50, 300}, {100, 400}, {150, 300}}), 50, 150,
       {{50, 0}, {100, 127}, {150, 255}}},
      // clang-format on
  };
  for (auto& c : cases) {
    auto g = c.gray;
    auto l = stretch_levels(histogram(g), static_cast<std::uint32_t>(g.size()));
    EXPECT_EQ(l.low, c.low) << c.name;
    EXPECT_EQ(l.high, c.high) << c.name;
    auto before = g;
    stretch(g, l);
    for (auto [from, to] : c.maps)
      for (std::size_t i = 0; i < g.size(); ++i)
        if (before[i] == from) {
          EXPECT_EQ(g[i], to) << c.name << " level " << int(from);
          break;
        }
  }
}

TEST(OcrPrepare, GrayByRec709) {
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 9, 255, 255, 255, 0};
  auto g = to_gray(rgba, 4, 1);
  EXPECT_EQ(g, (std::vector<std::uint8_t>{54, 182, 18, 255}));  // alpha plays no part
}

TEST(OcrPrepare, LanczosKeepsFlatAreasAndEdgesSharp) {
  std::vector<std::uint8_t> g(20 * 10, 200);
  for (int y = 0; y < 10; ++y)
    for (int x = 10; x < 20; ++x) g[static_cast<std::size_t>(y * 20 + x)] = 20;
  auto big = lanczos3(g, 20, 10, 80, 40);
  ASSERT_EQ(big.size(), 80u * 40u);
  EXPECT_EQ(big[20 * 80 + 5], 200);
  EXPECT_EQ(big[20 * 80 + 75], 20);
  // The step stays within a few output pixels of x = 40.
  EXPECT_GT(big[20 * 80 + 36], 150);
  EXPECT_LT(big[20 * 80 + 44], 70);
}

TEST(OcrPrepare, PreparedPngIsGrayAndEnlarged) {
  // Rows of 8 px "text" at level 40 on 200.
  imaging::Image img(200, 100);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    const std::size_t x = (i / 4) % 200, y = (i / 4) / 200;
    img.rgba[i] = img.rgba[i + 1] = img.rgba[i + 2] = x < 100 && y % 20 < 8 ? 40 : 200;
    img.rgba[i + 3] = 255;
  }
  auto png = *imaging::encode_png(img);
  auto out = prepare_ocr_png(png);
  auto size = imaging::png_size(out);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, std::make_pair(600, 300));
  EXPECT_EQ(out[25], 0);  // colour type: gray
  auto back = imaging::decode_png(out);
  ASSERT_TRUE(back);
  // 40 and 200 stretched towards the ends (the filter's ringing holds the outermost levels).
  EXPECT_LT(back->pixel(10, 10)[0], 30);
  EXPECT_GT(back->pixel(590, 10)[0], 225);
}

TEST(OcrPrepare, UndecodableBytesPassUnchanged) {
  for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3},
                                          std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}})
    EXPECT_EQ(prepare_ocr_png(bytes), bytes);
}

}  // namespace
}  // namespace lv::ocr
