#pragma once
// Preparation of an image for recognition: gray by Rec. 709 luma, cursor blocks and other
// lone flat rectangles painted over, light-on-dark text made dark on light, small text
// enlarged (three-lobe Lanczos) until its lines stand about 24 px tall, contrast stretched
// between the 1 % tails of the histogram, encoded as an 8-bit gray PNG.
//
// The factor follows the text, not the image: the engine reads lines of 20 to 24 px best,
// so a 12 px terminal font wants twice its size while a 44 px heading enlarged is read worse
// than as it is. Enlarged further, the hinted "l" of a monospace font grows a foot and is
// read as "L" (lines of 32 px: three times as many misread letters in terminal and editor
// text, and none fewer in proportional text).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lv::ocr {

// The typical height of the text lines in a gray image: the median height of the runs of
// rows holding ink (levels far from the background's, the most common level), counted in
// bands 96 px wide so that lines of side-by-side columns are measured apart. Runs under
// 4 px (rules, borders, noise) are left out; 0 when there is no text-like run.
int text_line_height(std::span<const std::uint8_t> gray, int w, int h);

// The enlargement factor for lines of that height: 24 / height, between 1 and 4; 1 without
// text.
float enlarge_factor(int line_height);
// The size an image of w x h with such lines is resampled to (w x h when it is not): both
// sides times the factor, brought to the nearest integer, with at most kMaxPreparedPixels
// and a width the engine takes (platform::kOcrMaxSide).
inline constexpr std::uint64_t kMaxPreparedPixels = 16'000'000;
std::pair<int, int> prepared_size(int w, int h, int line_height);

// Flat rectangles that stand apart from the text, painted over with the level around them:
// a solid block taller than the text lines' ink and at least 0.4 times as wide as tall (a
// terminal's cursor fills its whole cell, a swatch), and a hollow frame of that shape up to
// two lines tall and no wider than tall (the cursor of a terminal without the focus). Each is one flat level (within
// a few levels) contrasting with its surroundings. The engine takes such a block for a letter
// and, reading the text as one block, merges it into the line above: "Thank you" became
// "_ you". Glyph strokes never pass: the stems of bold letters are narrower, dots and dashes
// shorter than a line. Nothing is masked without text lines (line_height 0). Returns the
// number of rectangles painted over.
int mask_rectangles(std::vector<std::uint8_t>& gray, int w, int h, int line_height);

// Light text on a dark background turned into dark text on light, as the engine's models
// were trained on: inverts the image when its most common level (the background) is darker
// than mid-gray. True when it did.
bool normalize_polarity(std::vector<std::uint8_t>& gray);

// Rec. 709 luma of RGBA pixels, alpha dropped.
std::vector<std::uint8_t> to_gray(std::span<const std::uint8_t> rgba, int w, int h);
// Three-lobe Lanczos resampling of a gray image to nw x nh.
std::vector<std::uint8_t> lanczos3(std::span<const std::uint8_t> gray, int w, int h, int nw, int nh);

using Histogram = std::array<std::uint32_t, 256>;
Histogram histogram(std::span<const std::uint8_t> gray);
// The tail size T of a stretch over n pixels: 1 % of max(n, 1), truncated.
std::uint32_t tail_threshold(std::uint32_t n);
struct Levels {
  int low = 0, high = 255;
};
// low: the smallest level whose cumulative count exceeds T; high: the largest level whose
// count from the top exceeds T.
Levels stretch_levels(const Histogram& h, std::uint32_t n);
// Maps low..high onto 0..255 in place; nothing happens when high <= low.
void stretch(std::vector<std::uint8_t>& gray, Levels l);

struct GrayImage {
  std::vector<std::uint8_t> pixels;  // width bytes a row
  int width = 0, height = 0;
};
// The prepared gray image; none when our codec cannot decode the bytes.
std::optional<GrayImage> prepare_ocr_gray(std::span<const std::uint8_t> bytes);

// The prepared gray PNG, or the input bytes unchanged when they cannot be decoded by our
// codec or the result cannot be encoded.
std::vector<std::uint8_t> prepare_ocr_png(std::span<const std::uint8_t> bytes);

}  // namespace lv::ocr
