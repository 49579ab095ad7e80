#include "runtime/placement.h"

#include <algorithm>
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

Point center_in_work_area(std::int32_t width, std::int32_t height, const WorkArea& a) {
  // C++ integer division truncates toward zero, as the placement wants.
  return {clamp64(std::int64_t(a.x) + (std::int64_t(a.width) - width) / 2),
          clamp64(std::int64_t(a.y) + (std::int64_t(a.height) - height) / 2)};
}

WorkArea shrink(const WorkArea& a, std::int32_t margin) {
  WorkArea out;
  out.x = saturating_add(a.x, margin);
  out.y = saturating_add(a.y, margin);
  out.width = std::max(0, clamp64(std::int64_t(a.width) - 2 * std::int64_t(margin)));
  out.height = std::max(0, clamp64(std::int64_t(a.height) - 2 * std::int64_t(margin)));
  return out;
}

std::uint32_t dpi_from_scale(int scale) { return scale > 0 ? 96u * unsigned(scale) : 96u; }

}  // namespace lv::runtime
