#pragma once
// Preparation of an image for recognition: small images enlarged (three-lobe Lanczos) to
// about 1,500 px on the longer side, gray by Rec. 709 luma, contrast stretched between the
// 1 % tails of the histogram, encoded as an 8-bit gray PNG.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lv::ocr {

// The enlargement factor for a longer side of m pixels: 1 when nothing is resampled.
float enlarge_factor(std::uint32_t m);
// The size an image of w x h is resampled to (w x h when it is not).
std::pair<int, int> prepared_size(int w, int h);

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

// The prepared gray PNG, or the input bytes unchanged when they cannot be decoded by our
// codec or the result cannot be encoded.
std::vector<std::uint8_t> prepare_ocr_png(std::span<const std::uint8_t> bytes);

}  // namespace lv::ocr
