#pragma once
// Stitching of the frames of a scrolling capture into one tall image: for every pair of
// consecutive frames the rows of new content the later one adds, the fixed header and footer
// kept once. A join counts only when the whole overlap of the two frames confirms it; a pair
// whose overlap confirms no offset, or several, is reported as unverified and never gets a
// step the overlap does not show. Pure computation on RGBA images (alpha never compared).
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

// The fewest rows two frames must share for their join to be checked.
inline constexpr std::uint32_t kMinOverlap = 24;
// The fewest columns compared between the side bands; with fewer, the bands are compared too.
inline constexpr std::uint32_t kMinColumns = 64;

struct PairMatch {
  // Mean |dR|+|dG|+|dB| over the whole overlap at `shift`.
  double best_score = kNoScore;
  // The best score of any offset at least 3 rows away, divided by the best (floored at
  // 0.01), at most 999; 0.0 when the pair was not searched.
  double confidence = 0.0;
  std::uint32_t shift = 0;
  // The overlap at `shift` matches and no other offset matches as well.
  bool verified = false;
  // Every offset whose overlap matches (more than one: the content repeats).
  std::vector<std::uint32_t> matching;
};

struct StitchResult {
  Frame image;
  std::vector<std::uint32_t> shifts;
  std::vector<double> confidences;
  double median_conf = 999.0;
  // The share of pairs whose join the overlap did not confirm.
  double reject_ratio = 0.0;
  // Pairs whose join could not be verified; the image may lack or repeat content there.
  std::size_t unverified = 0;
  // The run ended before the end of the content (its grab limit, or the window stopped
  // giving frames): the image may lack what follows. Set by the run, not by the stitch.
  bool incomplete = false;
};

// Mean |dR|+|dG|+|dB| over every 4th column left of `right_margin`; both buffers use `width`
// as their row length, and both rows lie inside them.
double row_difference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width, std::uint32_t row_a,
                      std::uint32_t row_b, std::uint32_t right_margin);
// Mean difference of two columns over every 3rd row of the lower image; a's width is the row
// length of both.
double column_difference(const Frame& a, const Frame& b, std::uint32_t col_a, std::uint32_t col_b);

// The fixed frame around the moving content: rows at the top and bottom, columns at the left
// and right that stay the same while the content between them moves. They are left out of
// every join. `right` counts from the frame's right edge and includes the right margin.
struct FixedBands {
  std::uint32_t header = 0, footer = 0, left = 0, right = 0;
  bool operator==(const FixedBands&) const = default;
};
// The rows at the top (at most h/2) and bottom (at most h/3) that frames 0 and 1 share,
// left of `right_margin` (a scroll bar's thumb moves beside a fixed header); both 0 unless
// the two have the same size.
FixedBands fixed_bands(const Frame& f0, const Frame& f1, std::uint32_t right_margin = 0);
// Over every frame of frame 0's size: the rows (at most h/2 at the top, h/2 at the bottom,
// a quarter of the frame left between them) and, between them, the columns (at most w/2 at the left, w/4 left of the right margin) that
// are the same in all of them. Nothing when fewer than two frames have frame 0's size.
FixedBands fixed_frame(const std::vector<Frame>& frames, std::uint32_t right_margin);
// `fb` with each of its bands at least as wide as that of `floor`.
FixedBands at_least(FixedBands fb, const FixedBands& floor);

// How far the content of `earlier` moved up in `later`: every offset from `min_shift` to
// `max_shift` that leaves at least kMinOverlap rows between header and footer is scored on a
// sample of the overlap, and the best few on all of it.
PairMatch find_pair_overlap(const Frame& earlier, const Frame& later, std::uint32_t header_rows,
                            std::uint32_t footer_rows, std::uint32_t right_margin, std::uint32_t min_shift,
                            std::uint32_t max_shift);
// The same between the fixed bands: their rows and columns are never compared.
PairMatch find_pair_overlap(const Frame& earlier, const Frame& later, const FixedBands& bands,
                            std::uint32_t right_margin, std::uint32_t min_shift, std::uint32_t max_shift);

// Which columns of the side bands move with the content: a column that stays the same while
// the content moves may still be content (the same prefix on every line of a terminal moves
// a whole line at a time, a plain margin looks the same wherever it stands). A column moves
// with the content when, for the confirmed joins, it also matches at their steps; one that
// matches only where it stands is a fixed panel's. One flag per column, true for the
// columns outside the side bands; all true when no join moved and was confirmed.
std::vector<bool> columns_moving(const std::vector<Frame>& frames, const FixedBands& bands,
                                 const std::vector<PairMatch>& matches);

// The same for the rows of the header and footer bands (a terminal's line tops, blank on
// every line): one flag per row, true outside the bands.
std::vector<bool> rows_moving(const std::vector<Frame>& frames, const FixedBands& bands,
                              const std::vector<PairMatch>& matches, std::uint32_t right_margin);

// None when no frame was given, or when the canvas would be too large to allocate. The fixed
// header and footer are drawn once (at the top and the bottom), a side band's columns that
// move with the content with it, and a fixed panel's columns once, beside the first frame.
std::optional<StitchResult> stitch_frames(const std::vector<Frame>& frames, std::uint32_t right_margin);
// The same with the fixed frame at least `floor` (what lies outside the area that scrolls,
// where it is known: a band there may hold a part that changes without moving, as a
// viewer's page number in its header bar).
std::optional<StitchResult> stitch_frames(const std::vector<Frame>& frames, std::uint32_t right_margin,
                                          const FixedBands& floor);

// The matches of every pair of frames of frame 0's size between `bands` (the others are left
// unsearched), on every core.
std::vector<PairMatch> match_pairs(const std::vector<Frame>& frames, const FixedBands& bands, std::uint32_t right_margin);

}  // namespace lv::scroll
