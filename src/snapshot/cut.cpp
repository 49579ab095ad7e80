/*
 * Converts a logical rectangle into snapshot pixels and copies such a rectangle out of an RGBA
 * buffer. Both functions take outside numbers, so conversions saturate and copies are cut to what
 * the buffer holds. They share no state.
 */
#include "snapshot/cut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lv::snapshot {
namespace {

// Converting a double outside the integer's range is undefined, so the ends are cut off first;
// 9.2e18 lies just inside the 64-bit limit.
std::int64_t to_i64_sat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(v);
}
std::uint32_t to_u32_sat(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return std::uint32_t(v);
}

}  // namespace

PhysicalRegion physical_region(std::uint32_t W, std::uint32_t H, double s, double x, double y,
                               double w, double h) {
  // Halves round away from zero (std::round).
  double px = std::round(x * s), py = std::round(y * s), pw = std::round(w * s), ph = std::round(h * s);
  PhysicalRegion r;
  // The origin is clamped first because the sizes below are limited by what is left beyond it.
  // With W = 1920 and s = 1.5, x = 1270 gives 1905, and w = 100 gives 150, cut to 1920 - 1905 =
  // 15.
  std::int64_t x0 = std::clamp<std::int64_t>(to_i64_sat(px), 0, W ? std::int64_t(W) - 1 : 0);
  std::int64_t y0 = std::clamp<std::int64_t>(to_i64_sat(py), 0, H ? std::int64_t(H) - 1 : 0);
  std::uint64_t w1 = std::max<std::uint32_t>(to_u32_sat(pw), 1);
  std::uint64_t h1 = std::max<std::uint32_t>(to_u32_sat(ph), 1);
  w1 = std::min<std::uint64_t>(w1, std::uint64_t(W) - std::uint64_t(x0));
  h1 = std::min<std::uint64_t>(h1, std::uint64_t(H) - std::uint64_t(y0));
  r.x = std::uint32_t(x0);
  r.y = std::uint32_t(y0);
  r.width = std::uint32_t(w1);
  r.height = std::uint32_t(h1);
  return r;
}

PixelBytes crop_rgba(std::span<const std::uint8_t> rgba, std::uint32_t row_width, std::uint32_t x,
                     std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  PixelBytes out(std::size_t(w) * std::size_t(h) * 4, 0);
  const std::size_t row_bytes = std::size_t(w) * 4;
  for (std::size_t r = 0; r < h; ++r) {
    std::size_t start = ((std::size_t(y) + r) * std::size_t(row_width) + x) * 4;
    // Later rows start further on still, so they stay zero too.
    if (start >= rgba.size()) break;
    std::size_t n = std::min(row_bytes, rgba.size() - start);
    // Never copy past the source row either.
    if (x >= row_width) continue;
    // With row_width 100, x = 95 and w = 10, five pixels (20 bytes) are copied and the other 20
    // bytes of the row stay zero.
    n = std::min(n, (std::size_t(row_width) - x) * 4);
    std::memcpy(out.data() + r * row_bytes, rgba.data() + start, n);
  }
  return out;
}

}  // namespace lv::snapshot
