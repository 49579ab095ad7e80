#include "runtime/resize_borders.h"

#include <algorithm>
#include <array>

namespace lv::runtime {

EdgeHit classify_edge(bool left, bool right, bool top, bool bottom) {
  // Index = L + 2R + 4T + 8B. Opposite bands together (a window narrower or lower than two
  // bands) answer transparent and are not forwarded; no band is transparent but forwarded.
  static constexpr std::array<EdgeHit, 16> table = {{
      {Edge::None, true},          // none
      {Edge::Left, true},          // L
      {Edge::Right, true},         // R
      {Edge::None, false},         // L R
      {Edge::Top, true},           // T
      {Edge::TopLeft, true},       // L T
      {Edge::TopRight, true},      // R T
      {Edge::None, false},         // L R T
      {Edge::Bottom, true},        // B
      {Edge::BottomLeft, true},    // L B
      {Edge::BottomRight, true},   // R B
      {Edge::None, false},         // L R B
      {Edge::None, false},         // T B
      {Edge::None, false},         // L T B
      {Edge::None, false},         // R T B
      {Edge::None, false},         // L R T B
  }};
  int i = int(left) + 2 * int(right) + 4 * int(top) + 8 * int(bottom);
  return table[static_cast<std::size_t>(i)];
}

EdgeHit hit_test(int x, int y, int width, int height, int bx, int by, bool shadow,
                 bool resizable) {
  if (!resizable) return {Edge::None, false};
  if (shadow) return {Edge::Top, true};
  return classify_edge(x < bx, x >= width - bx, y < by, y >= height - by);
}

std::vector<BandRect> band_region(int width, int height, int bx, int by, bool shadow) {
  std::vector<BandRect> out;
  if (width <= 0 || height <= 0) return out;
  int left = shadow ? 0 : bx;
  int top = by;
  int right = width - left;
  int bottom = shadow ? height : height - by;
  if (left >= right || top >= bottom) {  // the inner part is empty: all of it is band
    out.push_back({0, 0, width, height});
    return out;
  }
  out.push_back({0, 0, width, std::min(top, height)});                     // top
  if (!shadow) {
    out.push_back({0, bottom, width, height - bottom});                    // bottom
    out.push_back({0, top, left, bottom - top});                           // left
    out.push_back({right, top, width - right, bottom - top});              // right
  }
  return out;
}

}  // namespace lv::runtime
