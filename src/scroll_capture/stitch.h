#pragma once
// Stitching of the frames of a scrolling capture into one tall image: for every pair of
// consecutive frames the rows of new content the later one adds, the fixed header and footer
// kept once, weak matches repaired with the step most pairs share. Pure computation on
// RGBA images (alpha never compared).
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "imaging/image.h"

namespace lv::scroll {

using Frame = imaging::Image;

inline constexpr double kUnchangedRow = 3.0;
inline constexpr double kWeakConfidence = 1.5;
inline constexpr double kNoScore = std::numeric_limits<double>::max();

struct PairMatch {
  double best_score = kNoScore;
  double confidence = 0.0;
  std::uint32_t shift = 0;
};

struct StitchResult {
  Frame image;
  std::vector<std::uint32_t> shifts;
  std::vector<double> confidences;
  double median_conf = 999.0;
  double reject_ratio = 0.0;
};

// Mean |dR|+|dG|+|dB| over every 4th column left of `right_margin`; both buffers use `width`
// as their row length, and both rows lie inside them.
double row_difference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width, std::uint32_t row_a,
                      std::uint32_t row_b, std::uint32_t right_margin);
// Mean difference of two columns over every 3rd row of the lower image; a's width is the row
// length of both.
double column_difference(const Frame& a, const Frame& b, std::uint32_t col_a, std::uint32_t col_b);

// How far the band near the bottom of `earlier` moved up in `later`.
PairMatch find_pair_overlap(const Frame& earlier, const Frame& later, std::uint32_t header_rows,
                            std::uint32_t footer_rows, std::uint32_t right_margin, std::uint32_t min_shift,
                            std::uint32_t max_shift);

// The rows at the top (at most h/2) and bottom (at most h/3) that frames 0 and 1 share;
// both 0 unless the two have the same size.
struct FixedBands {
  std::uint32_t header = 0, footer = 0;
};
FixedBands fixed_bands(const Frame& f0, const Frame& f1);

// None when no frame was given, or when the canvas would be too large to allocate.
std::optional<StitchResult> stitch_frames(const std::vector<Frame>& frames, std::uint32_t right_margin);

}  // namespace lv::scroll
