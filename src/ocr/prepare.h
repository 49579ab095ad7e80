#pragma once
// Preparation of an image for recognition: gray by Rec. 709 luma, small text enlarged
// (three-lobe Lanczos) until its lines stand about 32 px tall, contrast stretched between
// the 1 % tails of the histogram, encoded as an 8-bit gray PNG.
//
// The factor follows the text, not the image: the engine reads lines of 25 to 40 px best,
// so a 13 px terminal font wants three times its size while a 44 px heading enlarged three
// times is read worse than as it is.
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

// The enlargement factor for lines of that height: 32 / height, between 1 and 4; 1 without
// text.
float enlarge_factor(int line_height);
// The size an image of w x h with such lines is resampled to (w x h when it is not): both
// sides times the factor, brought to the nearest integer, with at most kMaxPreparedPixels
// and a width the engine takes (platform::kOcrMaxSide).
inline constexpr std::uint64_t kMaxPreparedPixels = 16'000'000;
std::pair<int, int> prepared_size(int w, int h, int line_height);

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
