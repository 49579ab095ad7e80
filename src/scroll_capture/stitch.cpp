#include "scroll_capture/stitch.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "core/log.h"
#include "core/task_runtime.h"

namespace lv::scroll {
namespace {

auto& L() {
  static auto& l = lv::log::target("screen_capture_lib::scroll_capture::stitch");
  return l;
}

std::uint32_t W(const Frame& f) { return static_cast<std::uint32_t>(std::max(0, f.width)); }
std::uint32_t H(const Frame& f) { return static_cast<std::uint32_t>(std::max(0, f.height)); }
bool same_size(const Frame& a, const Frame& b) { return a.width == b.width && a.height == b.height; }

// A pixel whose |dR|+|dG|+|dB| is above this does not match.
constexpr int kMismatchPixel = 48;
// A join is confirmed when its overlap has at most this share of mismatching pixels and at
// most this mean difference, and every offset 3 or more rows away scores clearly worse.
constexpr double kMaxMismatchShare = 0.003;
constexpr double kMaxMatchScore = 1.5;
constexpr double kDistinctMargin = 0.5;
constexpr std::uint32_t kDistinctRows = 3;
constexpr std::uint64_t kDistinctPixels = 24;
// Offsets scored on all of the overlap, and rows of the sample that ranks them.
constexpr std::size_t kCandidates = 8;
constexpr std::size_t kSampleRows = 64;

// A pixel's RGBA bytes as one word, and the difference |dR|+|dG|+|dB| of two such words: the
// form in which the row loops below vectorise.
constexpr int kShiftR = std::endian::native == std::endian::little ? 0 : 24;
constexpr int kShiftG = std::endian::native == std::endian::little ? 8 : 16;
constexpr int kShiftB = std::endian::native == std::endian::little ? 16 : 8;
inline std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline int channel(std::uint32_t v, int shift) { return int(v >> shift & 255); }
inline std::uint32_t pixel_difference(std::uint32_t a, std::uint32_t b) {
  return std::uint32_t(std::abs(channel(a, kShiftR) - channel(b, kShiftR)) +
                       std::abs(channel(a, kShiftG) - channel(b, kShiftG)) +
                       std::abs(channel(a, kShiftB) - channel(b, kShiftB)));
}

// One byte of brightness per 4th column of the rows [top, bot) of a frame: the cheap form
// in which every offset is ranked. Made once per frame and shared by both of its pairs.
struct Luma {
  std::vector<std::uint8_t> v;
  std::uint32_t cols = 0, top = 0;
  const std::uint8_t* row(std::uint32_t r) const { return v.data() + std::size_t(r - top) * cols; }
};
Luma luma_rows(const Frame& f, std::uint32_t top, std::uint32_t bot, std::uint32_t start_col, std::uint32_t end_col) {
  Luma l;
  const std::uint32_t cols = (end_col - start_col + 3) / 4;
  l.cols = cols;
  l.top = top;
  l.v.resize(std::size_t(bot - top) * cols);
  for (std::uint32_t r = top; r < bot; ++r) {
    const std::uint8_t* p = f.pixel(int(start_col), int(r));
    std::uint8_t* d = l.v.data() + std::size_t(r - top) * cols;
    for (std::uint32_t k = 0; k < cols; ++k) {
      std::uint32_t c = word(p + std::size_t(k) * 16);
      d[k] = std::uint8_t((channel(c, kShiftR) + 2 * channel(c, kShiftG) + channel(c, kShiftB)) / 4);
    }
  }
  return l;
}

std::uint32_t sad(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) sum += std::uint32_t(std::abs(int(a[i]) - int(b[i])));
  return sum;
}

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// The rows [top, bot) in a fixed scattered order (a regular stride would fall on the same
// line of text at every offset).
std::vector<std::uint32_t> scattered_rows(std::uint32_t top, std::uint32_t bot) {
  std::vector<std::uint32_t> order(bot - top);
  for (std::uint32_t i = 0; i < bot - top; ++i) order[i] = top + i;
  std::sort(order.begin(), order.end(), [](std::uint32_t a, std::uint32_t b) { return mix(a) < mix(b); });
  return order;
}

// The whole overlap at offset s: rows [top, bot - s) of `l` against the rows s lower in `e`,
// every 2nd column from `start_col` to `end_col`. Scoring stops once the mean or the share of
// mismatching pixels is certain to end above `stop_mean` or `stop_share` (both are sums
// that only grow); the values are then those of the rows scored so far over the whole
// overlap, below the true ones and above the limit.
struct Overlap {
  double mean = kNoScore, mismatch = 1.0;
  // Mismatching pixels counted (of the rows scored, when scoring stopped early), of `n`.
  std::uint64_t bad = 0;
  double n = 0;
};
Overlap overlap_score(const Frame& e, const Frame& l, std::uint32_t top, std::uint32_t bot, std::uint32_t start_col,
                      std::uint32_t end_col, std::uint32_t s, double stop_mean = kNoScore, double stop_share = 2.0) {
  if (top + std::uint64_t(s) >= bot || end_col <= start_col) return {};
  const std::uint32_t per_row = (end_col - start_col + 1) / 2;
  const double n = double(std::uint64_t(bot - s - top) * per_row);
  std::uint64_t sum = 0, bad = 0;
  for (std::uint32_t r = top; r + s < bot; ++r) {
    const std::uint8_t* p = l.pixel(int(start_col), int(r));
    const std::uint8_t* q = e.pixel(int(start_col), int(r + s));
    std::uint32_t row_sum = 0, row_bad = 0;
    for (std::uint32_t k = 0; k < per_row; ++k) {
      std::uint32_t d = pixel_difference(word(p + std::size_t(k) * 8), word(q + std::size_t(k) * 8));
      row_sum += d;
      row_bad += d > kMismatchPixel;
    }
    sum += row_sum;
    bad += row_bad;
    if (double(sum) / n > stop_mean || double(bad) / n > stop_share) break;
  }
  return {double(sum) / n, double(bad) / n, bad, n};
}

bool matches(const Overlap& o) { return o.mean <= kMaxMatchScore && o.mismatch <= kMaxMismatchShare; }

// Where a pair is searched: the rows between the fixed bands, the columns left of the
// margin, the offsets tried. None when the pair cannot be compared at all.
struct Search {
  std::uint32_t top = 0, bot = 0, rows = 0, start_col = 0, end_col = 0, lo = 0, hi = 0;
};
std::optional<Search> plan_search(const Frame& earlier, const Frame& later, const FixedBands& bands,
                                  std::uint32_t right_margin, std::uint32_t min_shift, std::uint32_t max_shift) {
  const std::uint32_t h = std::min(H(earlier), H(later)), w = W(earlier);
  // Rows of both are addressed with the earlier frame's width: a narrower later frame is
  // never matched.
  if (h < 40 || W(later) < w || std::uint64_t(bands.header) + bands.footer + 2 * kMinOverlap > h) return std::nullopt;
  Search g;
  g.top = bands.header;
  g.bot = h - bands.footer;
  g.rows = g.bot - g.top;
  const std::uint32_t right = std::max(bands.right, right_margin);
  g.end_col = w > right ? w - right : 0;
  // Side bands that leave too little between them are not left out: the columns they hold
  // are then all there is to compare.
  g.start_col = bands.left < g.end_col && g.end_col - bands.left >= kMinColumns ? bands.left : 0;
  g.lo = std::max(min_shift, 1u);
  g.hi = std::min(max_shift, g.rows - kMinOverlap);
  if (g.lo > g.hi) return std::nullopt;
  return g;
}

// Every candidate lies among the best kRanked offsets of the ranking: the best kCandidates,
// and the first kApart at least kDistinctRows from the best (at most 2 * (kDistinctRows - 1)
// other offsets lie nearer to it).
constexpr std::size_t kApart = 4;
constexpr std::size_t kRanked = std::max(kCandidates, 1 + 2 * (kDistinctRows - 1) + kApart);

// The search of one pair. `le`, `ll` and `order` are the frames' brightness rows and the
// scattered rows of the search, made here when not given.
PairMatch match_pair(const Frame& earlier, const Frame& later, const Search& g, const Luma* le, const Luma* ll,
                     const std::vector<std::uint32_t>* order) {
  PairMatch out;
  const std::uint32_t top = g.top, bot = g.bot, rows = g.rows, start_col = g.start_col, end_col = g.end_col, lo = g.lo,
                      hi = g.hi;
  // Frames whose content did not move at all: the pair adds nothing. Frames that differ
  // a little where they stand (a caret, or a sparse view that moved: a few marks on a plain
  // page) are searched like any other, offset 0 among the candidates.
  std::optional<Overlap> still;
  if (end_col > start_col) {
    Overlap o = overlap_score(earlier, later, top, bot, start_col, end_col, 0, kMaxMatchScore, kMaxMismatchShare);
    if (matches(o) && o.bad == 0) {
      out.best_score = o.mean;
      out.confidence = 999.0;
      out.verified = true;
      out.matching = {0};
      return out;
    }
    if (matches(o)) still = o;
  }
  if (end_col <= start_col) {
    // Nothing left to compare: every offset looks alike, none is confirmed.
    out.best_score = 0.0;
    out.shift = lo;
    return out;
  }
  Luma own_e, own_l;
  if (!le) le = &(own_e = luma_rows(earlier, top, bot, start_col, end_col));
  if (!ll) ll = &(own_l = luma_rows(later, top, bot, start_col, end_col));
  std::vector<std::uint32_t> own_order;
  if (!order) order = &(own_order = scattered_rows(top, bot));

  // Rank every offset on up to kSampleRows rows of its overlap, in the scattered order. Only
  // the best kRanked are kept (by score, then offset); an offset stops being summed once its
  // score can no longer reach them.
  const std::uint32_t cols = ll->cols;
  std::vector<std::pair<double, std::uint32_t>> ranked;
  ranked.reserve(kRanked + 1);
  for (std::uint32_t s = lo; s <= hi; ++s) {
    const std::uint32_t want = std::min<std::uint32_t>(std::uint32_t(kSampleRows), rows - s);
    const double denom = double(std::size_t(want) * cols);
    const double bound = ranked.size() == kRanked ? ranked.back().first : kNoScore;
    std::uint64_t sum = 0;
    std::uint32_t used = 0;
    bool beaten = false;
    for (std::uint32_t r : *order) {
      if (r + s >= bot) continue;
      sum += sad(ll->row(r), le->row(r + s), cols);
      if (++used == want) break;
      if (double(sum) / denom >= bound) {
        beaten = true;
        break;
      }
    }
    const double score = double(sum) / denom;
    if (beaten || !(score < bound)) continue;
    auto at = std::upper_bound(ranked.begin(), ranked.end(), score,
                               [](double v, const std::pair<double, std::uint32_t>& e) { return v < e.first; });
    ranked.insert(at, {score, s});
    if (ranked.size() > kRanked) ranked.pop_back();
  }

  // The best-ranked offsets, and the best few that lie apart from the first, on the whole
  // overlap.
  std::vector<std::uint32_t> cand;
  for (std::size_t i = 0; i < ranked.size() && cand.size() < kCandidates; ++i) cand.push_back(ranked[i].second);
  std::size_t apart = 0;
  for (std::size_t i = 0; i < ranked.size() && apart < kApart; ++i) {
    std::uint32_t s = ranked[i].second;
    if (std::max(s, cand[0]) - std::min(s, cand[0]) < kDistinctRows) continue;
    ++apart;
    if (std::find(cand.begin(), cand.end(), s) == cand.end()) cand.push_back(s);
  }
  // An offset whose overlap scores over 1000 times the best so far is neither the best nor
  // does it change the verdict or the confidence (which stops at 999): its scoring stops.
  std::vector<std::pair<std::uint32_t, Overlap>> scored;
  double lowest = kNoScore;
  if (still) {
    scored.emplace_back(0, *still);
    lowest = still->mean;
  }
  for (std::uint32_t s : cand) {
    double stop = lowest == kNoScore ? kNoScore : 1000.0 * std::max(lowest, 0.01);
    Overlap o = overlap_score(earlier, later, top, bot, start_col, end_col, s, stop);
    lowest = std::min(lowest, o.mean);
    scored.emplace_back(s, o);
  }
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.second.mean < b.second.mean || (a.second.mean == b.second.mean && a.first < b.first);
  });
  const auto& [best_at, best] = scored[0];
  double second = kNoScore;
  // The fewest mismatching pixels of another offset, as many as it would have over the
  // best's overlap (a large offset leaves few rows to mismatch in).
  double second_bad = kNoScore;
  for (const auto& [s, o] : scored) {
    if (std::max(s, best_at) - std::min(s, best_at) >= kDistinctRows) {
      second = std::min(second, o.mean);
      if (o.n > 0) second_bad = std::min(second_bad, double(o.bad) * best.n / o.n);
    }
    if (matches(o) && (s == best_at || std::max(s, best_at) - std::min(s, best_at) >= kDistinctRows))
      out.matching.push_back(s);
  }
  std::sort(out.matching.begin(), out.matching.end());
  out.best_score = best.mean;
  out.shift = best_at;
  out.confidence = second == kNoScore ? 999.0 : std::min(999.0, second / std::max(best.mean, 0.01));
  // Distinct: every offset apart from the best scores clearly worse, or (where the content
  // is sparse and every mean is small) mismatches many times as many pixels.
  const bool by_mean = second >= std::max(2.0 * best.mean, best.mean + kDistinctMargin);
  const bool by_pixels = second_bad != kNoScore && second_bad >= 4.0 * double(best.bad) + double(kDistinctPixels);
  out.verified = matches(best) && (by_mean || by_pixels);
  if (out.verified) out.matching = {best_at};
  return out;
}

// Draws rows [src_row, src_row + rows) and columns [col, end) of `src` at canvas row `at`,
// source over the canvas, clipped to it.
void draw_rows(Frame& canvas, const Frame& src, std::uint32_t src_row, std::uint32_t rows, std::uint32_t col,
               std::uint32_t end, std::uint64_t at) {
  end = std::min({end, W(canvas), W(src)});
  if (col >= end) return;
  const std::uint32_t cols = end - col;
  for (std::uint32_t i = 0; i < rows; ++i) {
    std::uint64_t y = at + i;
    if (y >= H(canvas)) return;
    const std::uint8_t* s = src.pixel(static_cast<int>(col), static_cast<int>(src_row + i));
    std::uint8_t* d = canvas.pixel(static_cast<int>(col), static_cast<int>(y));
    // A row opaque throughout (a window's grab always is) is copied as it is.
    std::uint8_t opaque = 255;
    for (std::uint32_t x = 0; x < cols; ++x) opaque &= s[std::size_t(x) * 4 + 3];
    if (opaque == 255) {
      std::memcpy(d, s, std::size_t(cols) * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < cols; ++x, s += 4, d += 4) {
      unsigned a = s[3];
      if (a == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      } else if (a != 0) {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
        d[3] = static_cast<std::uint8_t>(a + (d[3] * (255 - a) + 127) / 255);
      }
    }
  }
}

// The largest canvas we try to allocate, in pixels.
constexpr std::uint64_t kMaxCanvasPixels = 1ull << 30;

}  // namespace

double row_difference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width, std::uint32_t row_a,
                      std::uint32_t row_b, std::uint32_t right_margin) {
  if (width <= right_margin) return 0.0;
  std::uint32_t end = width - right_margin;
  const std::uint8_t* pa = a + std::size_t(row_a) * width * 4;
  const std::uint8_t* pb = b + std::size_t(row_b) * width * 4;
  std::uint64_t sum = 0, n = 0;
  for (std::uint32_t x = 0; x < end; x += 4, ++n) {
    const std::uint8_t* p = pa + std::size_t(x) * 4;
    const std::uint8_t* q = pb + std::size_t(x) * 4;
    sum += std::uint32_t(std::abs(int(p[0]) - q[0]) + std::abs(int(p[1]) - q[1]) + std::abs(int(p[2]) - q[2]));
  }
  return double(sum) / double(n);
}

double column_difference(const Frame& a, const Frame& b, std::uint32_t col_a, std::uint32_t col_b) {
  std::uint32_t h = std::min(H(a), H(b));
  if (h == 0) return 0.0;
  std::size_t wa = W(a);
  std::uint64_t sum = 0, n = 0;
  for (std::uint32_t y = 0; y < h; y += 3, ++n) {
    std::size_t ia = (y * wa + col_a) * 4, ib = (y * wa + col_b) * 4;
    if (ia + 2 >= a.rgba.size() || ib + 2 >= b.rgba.size()) continue;
    const std::uint8_t* p = a.rgba.data() + ia;
    const std::uint8_t* q = b.rgba.data() + ib;
    sum += std::uint32_t(std::abs(int(p[0]) - q[0]) + std::abs(int(p[1]) - q[1]) + std::abs(int(p[2]) - q[2]));
  }
  return double(sum) / double(n);
}

FixedBands fixed_bands(const Frame& f0, const Frame& f1, std::uint32_t right_margin) {
  FixedBands out;
  if (!same_size(f0, f1) || f0.empty()) return out;
  std::uint32_t w = W(f0), h = H(f0);
  auto same = [&](std::uint32_t r) {
    return row_difference(f0.rgba.data(), f1.rgba.data(), w, r, r, right_margin) < kUnchangedRow;
  };
  while (out.header < h / 2 && same(out.header)) ++out.header;
  while (out.footer < h / 3 && same(h - 1 - out.footer)) ++out.footer;
  return out;
}

namespace {

// Mean |dR|+|dG|+|dB| of column `ca` of a from row `ra` down and column `cb` of b from row
// `rb` down, over `rows` rows, every 3rd.
double column_run_difference(const Frame& a, std::uint32_t ca, std::uint32_t ra, const Frame& b, std::uint32_t cb,
                             std::uint32_t rb, std::uint32_t rows) {
  if (rows == 0) return 0.0;
  std::uint64_t sum = 0, n = 0;
  for (std::uint32_t i = 0; i < rows; i += 3, ++n) {
    const std::uint8_t* p = a.pixel(int(ca), int(ra + i));
    const std::uint8_t* q = b.pixel(int(cb), int(rb + i));
    sum += std::uint32_t(std::abs(int(p[0]) - q[0]) + std::abs(int(p[1]) - q[1]) + std::abs(int(p[2]) - q[2]));
  }
  return double(sum) / double(n);
}

}  // namespace

namespace {

// Row `r` of `a` and `b` differ only where a scroll bar's thumb grew, shrank or moved: in
// one or two runs, each where the edge between two plain stretches of different colours (the
// thumb, the trough) stands in one frame and not in the other; the rows of a moving text
// differ where strokes of letters were, with the same paper on either side.
bool thumb_row(const Frame& a, const Frame& b, std::uint32_t r, std::uint32_t right_margin) {
  const std::uint32_t w = W(a);
  if (w <= right_margin) return false;
  const std::uint32_t end = w - right_margin;
  auto near = [](const std::uint8_t* p, const std::uint8_t* q, int most) {
    return std::abs(int(p[0]) - q[0]) + std::abs(int(p[1]) - q[1]) + std::abs(int(p[2]) - q[2]) <= most;
  };
  auto px = [&](const Frame& f, std::uint32_t x) { return f.pixel(int(x), int(r)); };
  // Every pixel of [from, to) within `most` of `colour`.
  auto all_near = [&](const Frame& f, std::uint32_t from, std::uint32_t to, const std::uint8_t* colour) {
    for (std::uint32_t x = from; x < to; ++x)
      if (!near(px(f, x), colour, 24)) return false;
    return true;
  };
  constexpr std::uint32_t kGap = 4, kBorder = 3, kPlain = 8;
  int runs = 0;
  for (std::uint32_t x = 0; x < end;) {
    if (near(px(a, x), px(b, x), 24)) {
      ++x;
      continue;
    }
    std::uint32_t last = x;
    for (std::uint32_t y = x + 1; y < end && y <= last + kGap; ++y)
      if (!near(px(a, y), px(b, y), 24)) last = y;
    if (++runs > 2) return false;
    // Plain stretches beside the run, a thumb's border left out, alike in both frames.
    if (x < kBorder + kPlain || last + 1 + kBorder + kPlain > end) return false;
    const std::uint32_t l0 = x - kBorder - kPlain, l1 = x - kBorder, r0 = last + 1 + kBorder, r1 = r0 + kPlain;
    const std::uint8_t* left = px(a, l1 - 1);
    const std::uint8_t* right = px(a, r0);
    if (near(left, right, 48)) return false;  // no edge: the same paper on both sides
    if (!all_near(a, l0, l1, left) || !all_near(b, l0, l1, left) || !all_near(a, r0, r1, right) ||
        !all_near(b, r0, r1, right))
      return false;
    // Inside, one frame goes on with the left colour and the other with the right one.
    if (last + 1 > x + 2 * kBorder) {
      const std::uint32_t i0 = x + kBorder, i1 = last + 1 - kBorder;
      const bool a_left = all_near(a, i0, i1, left), a_right = all_near(a, i0, i1, right);
      const bool b_left = all_near(b, i0, i1, left), b_right = all_near(b, i0, i1, right);
      if (!((a_left && b_right) || (a_right && b_left))) return false;
    }
    x = last + 1;
  }
  return true;
}

}  // namespace

FixedBands fixed_frame(const std::vector<Frame>& frames, std::uint32_t right_margin) {
  FixedBands out;
  if (frames.size() < 2 || frames[0].empty()) return out;
  const Frame& f0 = frames[0];
  std::vector<const Frame*> others;
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (same_size(frames[i], f0)) others.push_back(&frames[i]);
  if (others.empty()) return out;
  const std::uint32_t w = W(f0), h = H(f0);
  auto row_same = [&](std::uint32_t r) {
    for (const Frame* f : others)
      if (row_difference(f0.rgba.data(), f->rgba.data(), w, r, r, right_margin) >= kUnchangedRow) return false;
    return true;
  };
  while (out.header < h / 2 && row_same(out.header)) ++out.header;
  // A small window's fixed panes can take more than a third of it at the bottom (geany's
  // message pane and status bar at 640 x 480): the footer may take half, as long as a
  // quarter of the frame is left between the bands.
  const auto footer_room = [&](std::uint32_t n) { return n < h / 2 && out.header + n < h - h / 4; };
  while (footer_room(out.footer) && row_same(h - 1 - out.footer)) ++out.footer;
  // A scroll bar along the bottom of the moving content (a text editor's horizontal one)
  // does not move with it, but its thumb may change from one frame to another: its rows go
  // with the footer, when they are a thin band the content's first changing row ends.
  {
    constexpr std::uint32_t kThinBand = 24;
    auto thumb = [&](std::uint32_t r) {
      for (const Frame* f : others)
        if (row_difference(f0.rgba.data(), f->rgba.data(), w, r, r, right_margin) >= kUnchangedRow &&
            !thumb_row(f0, *f, r, right_margin))
          return false;
      return true;
    };
    std::uint32_t n = 0;
    while (n < kThinBand && footer_room(out.footer + n) && thumb(h - 1 - out.footer - n)) ++n;
    if (n > 0 && n < kThinBand && footer_room(out.footer + n)) out.footer += n;
  }
  const std::uint32_t top = out.header, rows = h - out.header - out.footer;
  auto col_same = [&](std::uint32_t c) {
    for (const Frame* f : others)
      if (column_run_difference(f0, c, top, *f, c, top, rows) >= kUnchangedRow) return false;
    return true;
  };
  while (out.left < w / 2 && col_same(out.left)) ++out.left;
  // Right of the margin the scroll bar's thumb moves: the band is counted left of it.
  const std::uint32_t margin = std::min(right_margin, w);
  std::uint32_t right = 0;
  while (right < w / 4 && margin + right < w - out.left && col_same(w - 1 - margin - right)) ++right;
  if (right > 0) out.right = margin + right;
  return out;
}

PairMatch find_pair_overlap(const Frame& earlier, const Frame& later, const FixedBands& bands,
                            std::uint32_t right_margin, std::uint32_t min_shift, std::uint32_t max_shift) {
  auto g = plan_search(earlier, later, bands, right_margin, min_shift, max_shift);
  if (!g) return {};
  return match_pair(earlier, later, *g, nullptr, nullptr, nullptr);
}

PairMatch find_pair_overlap(const Frame& earlier, const Frame& later, std::uint32_t header_rows,
                            std::uint32_t footer_rows, std::uint32_t right_margin, std::uint32_t min_shift,
                            std::uint32_t max_shift) {
  FixedBands bands;
  bands.header = header_rows;
  bands.footer = footer_rows;
  return find_pair_overlap(earlier, later, bands, right_margin, min_shift, max_shift);
}

std::vector<PairMatch> match_pairs(const std::vector<Frame>& frames, const FixedBands& bands, std::uint32_t right_margin) {
  const std::size_t n = frames.size();
  std::vector<PairMatch> out(n > 0 ? n - 1 : 0);
  if (n < 2) return out;
  const Frame& f0 = frames[0];
  // Every pair of frames of the first one's size is searched in the same rows and columns:
  // the scattered rows are made once, and each frame's brightness rows once, by whichever
  // of its two pairs needs them first.
  const auto g = plan_search(f0, f0, bands, right_margin, 1, H(f0));
  if (!g) return out;
  std::vector<std::uint32_t> order = scattered_rows(g->top, g->bot);
  std::vector<Luma> lumas(n);
  std::vector<std::once_flag> made(n);
  auto luma = [&](std::size_t i) -> const Luma* {
    std::call_once(made[i], [&] { lumas[i] = luma_rows(frames[i], g->top, g->bot, g->start_col, g->end_col); });
    return &lumas[i];
  };
  // The pairs on the worker pool; a failure (memory ran out) fails the stitch, not one pair.
  std::exception_ptr failed;
  std::mutex failed_m;
  parallel_for(n - 1, usable_cores() - 1, [&](std::size_t j) {
    if (!same_size(frames[j], f0) || !same_size(frames[j + 1], f0)) return;
    try {
      out[j] = match_pair(frames[j], frames[j + 1], *g, luma(j), luma(j + 1), &order);
    } catch (...) {
      std::lock_guard<std::mutex> l(failed_m);
      if (!failed) failed = std::current_exception();
    }
  });
  if (failed) std::rethrow_exception(failed);
  return out;
}

std::vector<bool> columns_moving(const std::vector<Frame>& frames, const FixedBands& bands,
                                 const std::vector<PairMatch>& matches) {
  if (frames.empty()) return {};
  const Frame& f0 = frames[0];
  const std::uint32_t w = W(f0), h = H(f0);
  std::vector<bool> out(w, true);
  if ((bands.left == 0 && bands.right == 0) || bands.header + bands.footer >= h) return out;
  const std::uint32_t top = bands.header, rows = h - bands.header - bands.footer;
  std::vector<std::size_t> moved;
  for (std::size_t j = 0; j + 1 < frames.size() && j < matches.size(); ++j)
    if (matches[j].verified && matches[j].shift > 0 && matches[j].shift < rows && same_size(frames[j], f0) &&
        same_size(frames[j + 1], f0))
      moved.push_back(j);
  if (moved.empty()) return out;
  // At most eight joins, spread over the capture.
  std::vector<std::size_t> sample;
  const std::size_t stride = (moved.size() + 7) / 8;
  for (std::size_t i = 0; i < moved.size(); i += stride) sample.push_back(moved[i]);
  auto moves = [&](std::uint32_t c) {
    for (std::size_t j : sample) {
      const std::uint32_t s = matches[j].shift;
      if (column_run_difference(frames[j + 1], c, top, frames[j], c, top + s, rows - s) >= kUnchangedRow) return false;
    }
    return true;
  };
  for (std::uint32_t c = 0; c < std::min(bands.left, w); ++c) out[c] = moves(c);
  for (std::uint32_t c = w - std::min(bands.right, w); c < w; ++c) out[c] = moves(c);
  return out;
}

std::vector<bool> rows_moving(const std::vector<Frame>& frames, const FixedBands& bands,
                              const std::vector<PairMatch>& matches, std::uint32_t right_margin) {
  if (frames.empty()) return {};
  const Frame& f0 = frames[0];
  const std::uint32_t w = W(f0), h = H(f0);
  std::vector<bool> out(h, true);
  if ((bands.header == 0 && bands.footer == 0) || bands.header + bands.footer >= h) return out;
  std::vector<std::size_t> sample;
  for (std::size_t j = 0; j + 1 < frames.size() && j < matches.size() && sample.size() < 8; ++j)
    if (matches[j].verified && matches[j].shift > 0 && same_size(frames[j], f0) && same_size(frames[j + 1], f0))
      sample.push_back(j);
  if (sample.empty()) return out;
  // Row r of the later frame shows what row r + s of the earlier one did.
  auto moves = [&](std::uint32_t r) {
    for (std::size_t j : sample) {
      const std::uint32_t s = matches[j].shift;
      if (r < bands.header ? r + s >= h : r < s) continue;
      const std::uint32_t later = r < bands.header ? r : r - s, earlier = r < bands.header ? r + s : r;
      if (row_difference(frames[j + 1].rgba.data(), frames[j].rgba.data(), w, later, earlier, right_margin) >= kUnchangedRow)
        return false;
    }
    return true;
  };
  for (std::uint32_t r = 0; r < bands.header; ++r) out[r] = moves(r);
  for (std::uint32_t r = h - bands.footer; r < h; ++r) out[r] = moves(r);
  return out;
}

namespace {

// The runs [begin, end) of columns that are set.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_of(const std::vector<bool>& cols) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t c = 0; c < cols.size();) {
    if (!cols[c]) {
      ++c;
      continue;
    }
    std::uint32_t e = c;
    while (e < cols.size() && cols[e]) ++e;
    out.emplace_back(c, e);
    c = e;
  }
  return out;
}

}  // namespace

FixedBands at_least(FixedBands fb, const FixedBands& floor) {
  fb.header = std::max(fb.header, floor.header);
  fb.footer = std::max(fb.footer, floor.footer);
  fb.left = std::max(fb.left, floor.left);
  fb.right = std::max(fb.right, floor.right);
  return fb;
}

std::optional<StitchResult> stitch_frames(const std::vector<Frame>& frames, std::uint32_t right_margin) {
  return stitch_frames(frames, right_margin, FixedBands{});
}

std::optional<StitchResult> stitch_frames(const std::vector<Frame>& frames, std::uint32_t right_margin,
                                          const FixedBands& floor) {
  if (frames.empty()) return std::nullopt;
  const Frame& f0 = frames[0];
  StitchResult res;
  if (frames.size() == 1) {
    res.image = f0;
    return res;
  }
  const std::size_t n = frames.size();
  const std::uint32_t h = H(f0);
  const FixedBands fb = at_least(fixed_frame(frames, right_margin), floor);
  std::vector<PairMatch> matches_out = match_pairs(frames, fb, right_margin);
  res.shifts.assign(n - 1, 0);
  res.confidences.assign(n - 1, 0.0);
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const PairMatch& m = matches_out[j];
    res.shifts[j] = m.best_score == kNoScore ? 0 : m.shift;
    res.confidences[j] = m.confidence;
  }
  // A pair the overlap does not confirm never takes a step from elsewhere: when several
  // offsets match (repeating content) the one nearest the confirmed step is drawn, when none
  // matches the later frame's content is drawn whole (nothing is repeated); both are counted.
  std::vector<std::uint32_t> confirmed;
  for (std::size_t j = 0; j + 1 < n; ++j)
    if (matches_out[j].verified) confirmed.push_back(matches_out[j].shift);
  std::optional<std::uint32_t> usual;
  if (!confirmed.empty()) {
    std::sort(confirmed.begin(), confirmed.end());
    usual = confirmed[confirmed.size() / 2];
  }
  const std::uint32_t rows = h > fb.header + fb.footer ? h - fb.header - fb.footer : 0;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const PairMatch& m = matches_out[j];
    if (m.verified) continue;
    ++res.unverified;  // frames of another size, or too low to compare, are not joined at all
    if (m.best_score == kNoScore) continue;
    if (m.matching.empty()) {
      res.shifts[j] = rows;
    } else if (usual) {
      res.shifts[j] = *std::min_element(m.matching.begin(), m.matching.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::max(a, *usual) - std::min(a, *usual) < std::max(b, *usual) - std::min(b, *usual);
      });
    }
  }
  if (res.unverified > 0) L().warn("[stitch] 겹침으로 확인되지 않은 이음새 {}쌍 / 전체 {}쌍", res.unverified, n - 1);

  // Compose: frame 0 down to its footer, each later frame's new rows above its footer, the
  // last frame's footer. A fixed panel's columns (beside the moving content, not moving with
  // it) are drawn with frame 0 and the footer only: nothing of it repeats.
  std::uint64_t total = h;
  for (auto s : res.shifts) total += s;
  std::uint64_t w0 = W(f0);
  if (total > 0x7fffffffull || w0 * total > kMaxCanvasPixels) return std::nullopt;
  // White where no frame draws, written once.
  try {
    res.image.rgba.assign(std::size_t(w0 * total * 4), std::uint8_t(255));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  res.image.width = static_cast<int>(w0);
  res.image.height = static_cast<int>(total);
  const auto moving = runs_of(columns_moving(frames, fb, matches_out));
  std::uint32_t body = h - fb.footer;
  draw_rows(res.image, f0, 0, body, 0, W(f0), 0);
  std::uint64_t y = body;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    std::uint32_t d = res.shifts[j];
    if (d == 0) continue;
    std::uint32_t dd = std::min(d, body);
    const Frame& f = frames[j + 1];
    std::uint32_t start = std::min(body - dd, H(f));
    const std::uint32_t cols = std::min(W(f), W(f0));
    if (same_size(f, f0)) {
      for (auto [b, e] : moving) draw_rows(res.image, f, start, std::min(H(f) - start, dd), b, e, y);
    } else {
      draw_rows(res.image, f, start, std::min(H(f) - start, dd), 0, cols, y);
    }
    y += dd;
  }
  if (fb.footer > 0) {
    const Frame& last = frames.back();
    std::uint32_t start = std::min(body, H(last));
    draw_rows(res.image, last, start, std::min(H(last) - start, fb.footer), 0, std::min(W(last), W(f0)), y);
  }
  std::vector<double> sorted = res.confidences;
  std::sort(sorted.begin(), sorted.end());
  res.median_conf = sorted[sorted.size() / 2];
  res.reject_ratio = double(res.unverified) / double(std::max<std::size_t>(res.shifts.size(), 1));
  return res;
}

}  // namespace lv::scroll
