/*
 * Computes window positions and sizes within a work area and converts between logical sizes,
 * scales and dpi. Sums and differences of coordinates are taken in 64 bits and clamped to the
 * 32-bit range, so extreme values saturate instead of overflowing.
 */
#include "runtime/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lv::runtime {

namespace {
std::int32_t clamp64(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  return clamp64(std::int64_t(a) - std::int64_t(b));
}
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return clamp64(std::int64_t(a) + std::int64_t(b));
}

// An 800 wide window in a 1920 wide area at x 0 lands at 560. One wider than the area gets a
// negative offset and overhangs both sides.
Point center_in_work_area(std::int32_t width, std::int32_t height, const WorkArea& a) {
  // C++ integer division truncates toward zero, as the placement wants.
  return {clamp64(std::int64_t(a.x) + (std::int64_t(a.width) - width) / 2),
          clamp64(std::int64_t(a.y) + (std::int64_t(a.height) - height) / 2)};
}

WorkArea shrink(const WorkArea& a, std::int32_t margin) {
  WorkArea out;
  out.x = saturating_add(a.x, margin);
  out.y = saturating_add(a.y, margin);
  // The margin comes off both sides: width 100 with margin 10 leaves 80, and with margin 60 it
  // becomes 0 rather than -20.
  out.width = std::max(0, clamp64(std::int64_t(a.width) - 2 * std::int64_t(margin)));
  out.height = std::max(0, clamp64(std::int64_t(a.height) - 2 * std::int64_t(margin)));
  return out;
}

Placement place_in_work_area(std::uint32_t width, std::uint32_t height, bool center,
                             const std::optional<MarginSize>& margin, const WorkArea& area) {
  Placement p{0, 0, width, height, false};
  if (margin) {
    // Unsigned arithmetic as the limit is defined; a margin larger than the area wraps and
    // so never cuts.
    const std::uint32_t limit_w = std::uint32_t(area.width) - margin->width;
    const std::uint32_t limit_h = std::uint32_t(area.height) - margin->height;
    if (p.width > limit_w || p.height > limit_h) {
      p.width = std::min(p.width, limit_w);
      if (p.height > limit_h) p.height = limit_h;
    }
  }
  // Centring comes after the cut, so it uses the reduced size.
  if (center) {
    auto c = center_in_work_area(clamp64(p.width), clamp64(p.height), area);
    p.x = c.x;
    p.y = c.y;
    p.positioned = true;
  }
  return p;
}

std::uint32_t to_physical(double logical, double scale) {
  // Zero, negative, subnormal, infinite and NaN scales all count as 1.
  if (!std::isnormal(scale) || scale < 0) scale = 1.0;
  const double v = std::round(logical * scale);  // halves away from zero
  // Written as a negation so that NaN also gives 0; the cast below would be undefined for it.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t window_dpi_from(int scale, double font_dpi) {
  if (!std::isfinite(font_dpi) || !(font_dpi > 0) || font_dpi > 9600) font_dpi = 96;
  if (scale <= 0 || scale > 64) scale = 1;
  // The larger value wins: scale 2 with a font dpi of 120 gives 192, while scale 1 gives 120.
  return static_cast<std::uint32_t>(std::lround(std::max(font_dpi, 96.0 * scale)));
}

std::int32_t frame_thickness_for_dpi(std::uint32_t dpi) {
  // Adding 48 rounds to the nearest: 96 dpi gives 4 and 144 gives 6. Very low values are raised to
  // 1.
  const std::uint64_t v = (std::uint64_t(dpi) * 4 + 48) / 96;
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(v, 1, 4096));
}

}  // namespace lv::runtime
