/*
 * Finds the rectangle drawn around a point of a picture by looking for colour steps between
 * neighbouring pixels. From the point it scans outward on four sides, traces each step it meets
 * into a run and keeps the long ones as candidates, nearest first. It then moves sides outward
 * until the four fit together as a box. The pixel comparisons draw on one budget in the PixelView,
 * so the order of the scans decides which side goes short when it runs out.
 */
#include "snapshot/edge_box.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace lv::snapshot {

// The difference is the largest among the first three channels; the fourth byte is ignored. (10,
// 200, 30) against (12, 170, 30) gives 30. A spent budget gives -1, which the edge tests read as
// no edge and the continuity tests as a failure. Coordinates are not checked here, so callers must
// keep them inside the picture.
int PixelView::diff(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  if (budget == 0) return -1;
  --budget;
  const std::uint8_t* a = pixels + (std::size_t(y0) * width + x0) * 4;
  const std::uint8_t* b = pixels + (std::size_t(y1) * width + x1) * 4;
  int d = std::abs(int(a[0]) - int(b[0]));
  d = std::max(d, std::abs(int(a[1]) - int(b[1])));
  d = std::max(d, std::abs(int(a[2]) - int(b[2])));
  return d;
}

// An edge at x lies between columns x and x + 1, so the last column has none.
bool PixelView::vertical_edge_at(std::uint32_t x, std::uint32_t y) {
  if (x + 1 >= width || y >= height) return false;
  return diff(x, y, x + 1, y) >= 20;
}

bool PixelView::horizontal_edge_at(std::uint32_t x, std::uint32_t y) {
  if (x >= width || y + 1 >= height) return false;
  return diff(x, y, x, y + 1) >= 20;
}

bool PixelView::column_is_continuous(std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
  if (y1 <= y0) return true;
  if (x >= width) return false;
  // One step in ten may break the evenness, rounded down: a span of 45 allows 4 breaks, and the
  // fifth ends the test. The threshold of 12 is stricter than the 20 that makes an edge.
  std::uint32_t allowed = (y1 - y0) * 10 / 100, breaks = 0;
  for (std::uint32_t y = y0; y < y1 && y + 1 < height; ++y) {
    int d = diff(x, y, x, y + 1);
    if (d < 0) return false;
    if (d >= 12 && ++breaks > allowed) return false;
  }
  return true;
}

bool PixelView::row_is_continuous(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  if (x1 <= x0) return true;
  if (y >= height) return false;
  std::uint32_t allowed = (x1 - x0) * 10 / 100, breaks = 0;
  for (std::uint32_t x = x0; x < x1 && x + 1 < width; ++x) {
    int d = diff(x, y, x + 1, y);
    if (d < 0) return false;
    if (d >= 12 && ++breaks > allowed) return false;
  }
  return true;
}

namespace {

// Follows an edge along one axis: gaps of up to two misses are bridged.
template <class EdgeAt>
void walk(EdgeAt edge_at, std::uint32_t from, std::uint32_t limit, std::uint32_t& start,
          std::uint32_t& end) {
  // The caller has already found an edge at `from`. `start` and `end` move only on a hit, so
  // misses at the tail are not counted: going down from 10 with hits at 9 and 6 and none at 8, 7,
  // 5, 4 and 3, start ends at 6.
  int misses = 0;
  // Signed, so that the count can pass below zero and end the loop instead of wrapping.
  for (std::int64_t p = std::int64_t(from) - 1; p >= 0; --p) {
    if (edge_at(std::uint32_t(p))) {
      start = std::uint32_t(p);
      misses = 0;
    } else if (++misses >= 3) {
      break;
    }
  }
  misses = 0;
  for (std::uint32_t p = from + 1; p < limit; ++p) {
    if (edge_at(p)) {
      end = p;
      misses = 0;
    } else if (++misses >= 3) {
      break;
    }
  }
}

}  // namespace

std::optional<EdgeRun> trace_vertical_edge(PixelView& v, std::uint32_t x, std::uint32_t y) {
  if (!v.vertical_edge_at(x, y)) return std::nullopt;
  std::uint32_t start = y, end = y;
  walk([&](std::uint32_t r) { return v.vertical_edge_at(x, r); }, y, v.height, start, end);
  // A longer run counts only if the pixels along at least one side of it are even in colour. Short
  // runs skip that test, but collect drops them, as it asks for a length difference of 31.
  if (end - start <= 30 || v.column_is_continuous(x, start, end) ||
      v.column_is_continuous(x + 1, start, end))
    return EdgeRun{x, start, end};
  return std::nullopt;
}

std::optional<EdgeRun> trace_horizontal_edge(PixelView& v, std::uint32_t y, std::uint32_t x) {
  if (!v.horizontal_edge_at(x, y)) return std::nullopt;
  std::uint32_t start = x, end = x;
  walk([&](std::uint32_t c) { return v.horizontal_edge_at(c, y); }, x, v.width, start, end);
  if (end - start <= 30 || v.row_is_continuous(y, start, end) || v.row_is_continuous(y + 1, start, end))
    return EdgeRun{y, start, end};
  return std::nullopt;
}

namespace {

constexpr std::size_t kMaxCandidates = 8;
constexpr std::uint32_t kMaxLines = 1600;

// The candidates of one side, nearest to the point first. `at` only moves outward, and cur() needs
// at least one run.
struct Side {
  std::vector<EdgeRun> runs;
  std::size_t at = 0;
  const EdgeRun& cur() const { return runs[at]; }
  bool can_move() const { return at + 1 < runs.size(); }
  bool move() {
    if (!can_move()) return false;
    ++at;
    return true;
  }
};

// Scans lines outward: `lines` yields the line numbers in order.
template <class Trace>
void collect(Side& side, PixelView& v, std::int64_t first, std::int64_t last, int step, Trace trace) {
  std::uint32_t examined = 0;
  for (std::int64_t p = first; step > 0 ? p <= last : p >= last; p += step) {
    if (v.budget == 0 || examined >= kMaxLines) break;
    ++examined;
    auto run = trace(std::uint32_t(p));
    if (run && run->end - run->start >= 31) {
      side.runs.push_back(*run);
      if (side.runs.size() >= kMaxCandidates) break;
    }
  }
}

// An edge must cover at least 60 % of the span between the two edges across it.
bool short_edge(const EdgeRun& e, const EdgeRun& a, const EdgeRun& b) {
  // Edges that touch or cross leave no span to cover. Otherwise, with a.pos = 100 and b.pos = 200,
  // a run from 130 to 189 covers 60 of 100 and passes, while one from 131 covers 59 and is short.
  if (b.pos <= a.pos + 1) return true;
  std::int64_t lo = std::max<std::int64_t>(e.start, std::int64_t(a.pos) + 1);
  std::int64_t hi = std::min<std::int64_t>(e.end, b.pos);
  std::int64_t n = hi - lo + 1;
  return n < 1 || n * 100 < (std::int64_t(b.pos) - a.pos) * 60;
}

}  // namespace

std::optional<EdgeBox> detect_edge_box(PixelView& v, std::uint32_t cx, std::uint32_t cy) {
  const std::uint32_t W = v.width, H = v.height;
  if (W < 4 || H < 4 || cx >= W || cy >= H) return std::nullopt;
  // Divides instead of multiplying W by H, so that no product can overflow; the buffer must hold
  // all the pixels.
  if (!v.pixels || v.len / 4 / W < H) return std::nullopt;
  Side left, right, top, bottom;
  // The edge left of the point's own pixel is numbered cx - 1, so the left scan starts there and
  // the right one at cx. At column 0 the left side stays empty and no box is found.
  if (cx > 0)
    collect(left, v, std::int64_t(cx) - 1, 0, -1,
            [&](std::uint32_t c) { return trace_vertical_edge(v, c, cy); });
  collect(right, v, std::max<std::uint32_t>(cx, 1), std::int64_t(W) - 2, 1,
          [&](std::uint32_t c) { return trace_vertical_edge(v, c, cy); });
  if (cy > 0)
    collect(top, v, std::int64_t(cy) - 1, 0, -1,
            [&](std::uint32_t r) { return trace_horizontal_edge(v, r, cx); });
  // Bottom: a budget found spent at the start of a step ends the whole detection.
  {
    std::uint32_t examined = 0;
    for (std::int64_t r = std::max<std::uint32_t>(cy, 1); r <= std::int64_t(H) - 2; ++r) {
      if (v.budget == 0) return std::nullopt;
      if (examined >= kMaxLines) break;
      ++examined;
      auto run = trace_horizontal_edge(v, std::uint32_t(r), cx);
      if (run && run->end - run->start >= 31) {
        bottom.runs.push_back(*run);
        if (bottom.runs.size() >= kMaxCandidates) break;
      }
    }
  }
  // A spent budget gives no box even when each side has candidates, since a scan may have been cut
  // off.
  if (v.budget == 0 || left.runs.empty() || right.runs.empty() || top.runs.empty() ||
      bottom.runs.empty())
    return std::nullopt;

  // A round either returns or moves a side outward. Four sides of at most 8 candidates allow 28
  // moves, so the search ends before the limit of 32.
  for (int iter = 0; iter < 32; ++iter) {
    const EdgeRun &L = left.cur(), &R = right.cur(), &T = top.cur(), &B = bottom.cur();
    bool ls = short_edge(L, T, B), rs = short_edge(R, T, B);
    bool ts = short_edge(T, L, R), bs = short_edge(B, L, R);
    // When a short side has no further candidate, another side that is also short is moved
    // instead, because that changes the span the first must cover. Sides that are long enough stay
    // where they are.
    auto fallback = [&](bool try_r, bool try_t) -> bool {
      if (try_r && rs && right.move()) return true;
      if (try_t && ts && top.move()) return true;
      if (bs && bottom.move()) return true;
      return false;
    };
    if (ls) {
      if (!left.move() && !fallback(true, true)) return std::nullopt;
    } else if (rs) {
      if (!right.move() && !fallback(false, true)) return std::nullopt;
    } else if (ts) {
      if (!top.move() && !fallback(false, false)) return std::nullopt;
    } else if (bs) {
      if (!bottom.move()) return std::nullopt;
    } else {
      std::int64_t w = std::int64_t(R.pos) - L.pos, h = std::int64_t(B.pos) - T.pos;
      // An edge number names the pixel before the step, so the box starts one further on: L.pos =
      // 9 and R.pos = 29 give pixels 10 to 29, a width of 20.
      if (w >= 16 && h >= 16) return EdgeBox{L.pos + 1, T.pos + 1, std::uint32_t(w), std::uint32_t(h)};
      // All edges fit but the box is under 16 pixels in some direction, so both sides across that
      // direction move out.
      bool moved = false;
      if (w < 16) {
        moved |= left.move();
        moved |= right.move();
      }
      if (h < 16) {
        moved |= top.move();
        moved |= bottom.move();
      }
      if (!moved) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace lv::snapshot
