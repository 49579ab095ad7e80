#include "scroll_capture/stitch.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <cstdlib>
#include <new>

#include "core/log.h"

namespace lv::scroll {
namespace {

auto& L() {
  static auto& l = lv::log::target("screen_capture_lib::scroll_capture::stitch");
  return l;
}

std::uint32_t W(const Frame& f) { return static_cast<std::uint32_t>(std::max(0, f.width)); }
std::uint32_t H(const Frame& f) { return static_cast<std::uint32_t>(std::max(0, f.height)); }
bool same_size(const Frame& a, const Frame& b) { return a.width == b.width && a.height == b.height; }
std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// The matching band of a pair: its first row and its height.
struct Band {
  std::uint32_t top = 0, rows = 0;
};
Band band_for(std::uint32_t h, std::uint32_t footer_rows) {
  std::uint32_t rows = std::min(h / 2, 300u);
  return {sat_sub(sat_sub(h, footer_rows + 10), rows), rows};
}

// The score of offset s: the band of `e` against the rows s higher in `l`.
double pair_score(const Frame& e, const Frame& l, Band band, std::uint32_t margin, std::uint32_t s) {
  std::uint32_t k_count = (band.rows - 1) / 3 + 1;
  double sum = 0;
  for (std::uint32_t k = 0; k < k_count; ++k) {
    std::uint32_t r = band.top + 3 * k;
    sum += row_difference(e.rgba.data(), l.rgba.data(), W(e), r, r - s, margin);
  }
  return sum / k_count;
}

// Draws rows [src_row, src_row + rows) and columns [0, cols) of `src` at canvas row `at`,
// source over the canvas, clipped to it.
void draw_rows(Frame& canvas, const Frame& src, std::uint32_t src_row, std::uint32_t rows, std::uint32_t cols,
               std::uint64_t at) {
  cols = std::min(cols, W(canvas));
  for (std::uint32_t i = 0; i < rows; ++i) {
    std::uint64_t y = at + i;
    if (y >= H(canvas)) return;
    const std::uint8_t* s = src.pixel(0, static_cast<int>(src_row + i));
    std::uint8_t* d = canvas.pixel(0, static_cast<int>(y));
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

FixedBands fixed_bands(const Frame& f0, const Frame& f1) {
  FixedBands out;
  if (!same_size(f0, f1) || f0.empty()) return out;
  std::uint32_t w = W(f0), h = H(f0);
  while (out.header < h / 2 && row_difference(f0.rgba.data(), f1.rgba.data(), w, out.header, out.header, 0) <
                                   kUnchangedRow)
    ++out.header;
  while (out.footer < h / 3 &&
         row_difference(f0.rgba.data(), f1.rgba.data(), w, h - 1 - out.footer, h - 1 - out.footer, 0) < kUnchangedRow)
    ++out.footer;
  return out;
}

PairMatch find_pair_overlap(const Frame& earlier, const Frame& later, std::uint32_t header_rows,
                            std::uint32_t footer_rows, std::uint32_t right_margin, std::uint32_t min_shift,
                            std::uint32_t max_shift) {
  PairMatch out;
  std::uint32_t h = std::min(H(earlier), H(later));
  Band band = band_for(h, footer_rows);
  // Rows of both are addressed with the earlier frame's width: a narrower later frame is
  // never matched.
  if (h < 40 || std::uint64_t(band.top) <= std::uint64_t(header_rows) + 4 || W(later) < W(earlier)) return out;
  std::uint32_t start = std::max(min_shift, 1u), end = std::min(band.top, max_shift);
  double best = kNoScore, second = kNoScore;
  std::uint32_t best_at = start;
  for (std::uint64_t s = start; s <= end; s += 4) {
    double v = pair_score(earlier, later, band, right_margin, std::uint32_t(s));
    if (v < best) {
      second = best;
      best = v;
      best_at = std::uint32_t(s);
    } else if (v < second) {
      second = v;
    }
  }
  std::uint32_t lo = std::max(best_at >= 4 ? best_at - 4 : 0u, start);
  auto hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(best_at) + 4, end));
  for (std::uint64_t s = lo; s <= hi && start <= end; ++s) {
    double v = pair_score(earlier, later, band, right_margin, std::uint32_t(s));
    if (v < best) {
      second = std::min(second, best);
      best = v;
      best_at = std::uint32_t(s);
    }
  }
  out.best_score = best;
  out.confidence = best > 0.01 ? second / best : 999.0;
  out.shift = best_at;
  return out;
}

std::optional<StitchResult> stitch_frames(const std::vector<Frame>& frames, std::uint32_t right_margin) {
  if (frames.empty()) return std::nullopt;
  const Frame& f0 = frames[0];
  StitchResult res;
  if (frames.size() == 1) {
    res.image = f0;
    return res;
  }
  const std::size_t n = frames.size();
  const std::uint32_t h = H(f0);
  FixedBands fb = fixed_bands(f0, frames[1]);
  // The pairs are independent: they are matched on every core, each into its own slot.
  res.shifts.assign(n - 1, 0);
  res.confidences.assign(n - 1, 0.0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t j; (j = next.fetch_add(1)) + 1 < n;) {
      if (!same_size(frames[j], f0) || !same_size(frames[j + 1], f0)) continue;
      PairMatch m = find_pair_overlap(frames[j], frames[j + 1], fb.header, fb.footer, right_margin, 8, sat_sub(h, 40));
      res.shifts[j] = m.shift;
      res.confidences[j] = m.confidence;
    }
  };
  std::size_t helpers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1, n - 2);
  std::vector<std::thread> pool;
  try {
    for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads only means slower matching.
  }
  work();
  for (auto& t : pool) t.join();
  std::size_t weak = std::count_if(res.confidences.begin(), res.confidences.end(),
                                   [](double c) { return c < kWeakConfidence; });

  // Weak pairs take the step most pairs share when it matches them nearly as well.
  Band band = band_for(h, fb.footer);
  std::uint32_t max_step = std::min(sat_sub(h, 40), band.top);
  if (n >= 4 && weak >= 1 && h >= 40 && std::uint64_t(band.top) > std::uint64_t(fb.header) + 4 && max_step >= 8) {
    std::size_t stride = (n + 6) / 8;
    std::vector<std::size_t> sampled;
    for (std::size_t j = 0; j + 1 < n; j += stride)
      if (same_size(frames[j], f0) && same_size(frames[j + 1], f0)) sampled.push_back(j);
    if (!sampled.empty()) {
      double best_avg = kNoScore;
      std::uint32_t step = 8;
      for (std::uint32_t s = 8; s <= max_step; s += 4) {
        double sum = 0;
        for (std::size_t j : sampled) sum += pair_score(frames[j], frames[j + 1], band, right_margin, s);
        double avg = sum / double(sampled.size());
        if (avg < best_avg) {
          best_avg = avg;
          step = s;
        }
      }
      std::size_t repaired = 0;
      std::uint32_t lo = step > 61 ? step - 60 : 1, hi = std::min(step + 60, max_step);
      for (std::size_t j = 0; j + 1 < n; ++j) {
        if (res.confidences[j] >= kWeakConfidence || !same_size(frames[j], f0) || !same_size(frames[j + 1], f0))
          continue;
        if (lo > hi) continue;
        double low = kNoScore;
        std::uint32_t at = lo;
        for (std::uint32_t s = lo; s <= hi; ++s) {
          double v = pair_score(frames[j], frames[j + 1], band, right_margin, s);
          if (v < low) {
            low = v;
            at = s;
          }
        }
        double own = 1.05 * pair_score(frames[j], frames[j + 1], band, right_margin, res.shifts[j]);
        if (low <= own && at != res.shifts[j]) {
          res.shifts[j] = at;
          ++repaired;
        }
      }
      if (repaired > 0) L().info("[stitch] 저신뢰 {}쌍 중 {}쌍을 전역 스텝 {}px 기준으로 수리", weak, repaired, step);
    }
  }

  // Compose: frame 0 down to its footer, each later frame's new rows above its footer, the
  // last frame's footer.
  std::uint64_t total = h;
  for (auto s : res.shifts) total += s;
  std::uint64_t w0 = W(f0);
  if (total > 0x7fffffffull || w0 * total > kMaxCanvasPixels) return std::nullopt;
  try {
    res.image = Frame(static_cast<int>(w0), static_cast<int>(total));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::fill(res.image.rgba.begin(), res.image.rgba.end(), std::uint8_t(255));
  std::uint32_t body = h - fb.footer;
  draw_rows(res.image, f0, 0, body, W(f0), 0);
  std::uint64_t y = body;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    std::uint32_t d = res.shifts[j];
    if (d == 0) continue;
    std::uint32_t dd = std::min(d, body);
    const Frame& f = frames[j + 1];
    std::uint32_t start = std::min(body - dd, H(f));
    draw_rows(res.image, f, start, std::min(H(f) - start, dd), std::min(W(f), W(f0)), y);
    y += dd;
  }
  if (fb.footer > 0) {
    const Frame& last = frames.back();
    std::uint32_t start = std::min(body, H(last));
    draw_rows(res.image, last, start, std::min(H(last) - start, fb.footer), std::min(W(last), W(f0)), y);
  }
  std::vector<double> sorted = res.confidences;
  std::sort(sorted.begin(), sorted.end());
  res.median_conf = sorted[sorted.size() / 2];
  res.reject_ratio = double(weak) / double(std::max<std::size_t>(res.shifts.size(), 1));
  return res;
}

}  // namespace lv::scroll
