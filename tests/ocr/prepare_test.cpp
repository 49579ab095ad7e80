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
      {200, 100, 8, 800, 400},      // 8 px lines: four times
      {200, 100, 4, 800, 400},      // at most four times
      {618, 240, 16, 1236, 480},    // an editor's 16 px lines: twice
      {490, 179, 50, 490, 179},     // a 44 px heading stays as it is
      {490, 179, 32, 490, 179},     // lines already 32 px tall
      {1920, 1080, 13, 4726, 2658}, // a screen of 13 px text: within 16 million pixels
      {992, 11383, 16, 1181, 13550},
      {3000, 200, 8, 10000, 667},   // no wider than the engine takes
      {300, 100, 0, 300, 100},      // no text: nothing resampled
      {1, 1, 8, 4, 4},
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
  EXPECT_FLOAT_EQ(enlarge_factor(8), 4.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(10), 3.2f);
  EXPECT_FLOAT_EQ(enlarge_factor(16), 2.0f);
  EXPECT_FLOAT_EQ(enlarge_factor(32), 1.0f);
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

TEST(OcrPrepare, TailThresholds) {
  EXPECT_EQ(tail_threshold(99), 0u);
  EXPECT_EQ(tail_threshold(100), 1u);
  EXPECT_EQ(tail_threshold(199), 1u);
  EXPECT_EQ(tail_threshold(1000), 10u);
  EXPECT_EQ(tail_threshold(0), 0u);
}

std::vector<std::uint8_t> levels(std::initializer_list<std::pair<std::uint8_t, int>> parts) {
  std::vector<std::uint8_t> g;
  for (auto [v, n] : parts) g.insert(g.end(), static_cast<std::size_t>(n), v);
  return g;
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
      {"mid levels scale", levels({{50, 300}, {100, 400}, {150, 300}}), 50, 150,
       {{50, 0}, {100, 127}, {150, 255}}},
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
  EXPECT_EQ(*size, std::make_pair(800, 400));
  EXPECT_EQ(out[25], 0);  // colour type: gray
  auto back = imaging::decode_png(out);
  ASSERT_TRUE(back);
  // 40 and 200 stretched towards the ends (the filter's ringing holds the outermost levels).
  EXPECT_LT(back->pixel(10, 10)[0], 30);
  EXPECT_GT(back->pixel(790, 10)[0], 225);
}

TEST(OcrPrepare, UndecodableBytesPassUnchanged) {
  for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3},
                                          std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}})
    EXPECT_EQ(prepare_ocr_png(bytes), bytes);
}

}  // namespace
}  // namespace lv::ocr
