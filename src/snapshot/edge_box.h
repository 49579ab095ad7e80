#pragma once
// The box of long straight colour edges around a point of the snapshot (element snapping
// without accessibility). Bounded by a budget of pixel comparisons.
#include <cstdint>
#include <optional>

namespace lv::snapshot {

struct PixelView {
  const std::uint8_t* pixels = nullptr;
  std::size_t len = 0;          // bytes
  std::uint32_t width = 0, height = 0;
  std::uint32_t budget = 1'500'000;  // pixel comparisons left

  // Largest difference of red, green and blue between two pixels; costs one unit.
  // -1 when the budget is spent.
  int diff(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);
  bool vertical_edge_at(std::uint32_t x, std::uint32_t y);    // between (x,y) and (x+1,y)
  bool horizontal_edge_at(std::uint32_t x, std::uint32_t y);  // between (x,y) and (x,y+1)
  bool column_is_continuous(std::uint32_t x, std::uint32_t y0, std::uint32_t y1);
  bool row_is_continuous(std::uint32_t y, std::uint32_t x0, std::uint32_t x1);
};

struct EdgeRun {
  std::uint32_t pos = 0, start = 0, end = 0;
};
std::optional<EdgeRun> trace_vertical_edge(PixelView& v, std::uint32_t x, std::uint32_t y);
std::optional<EdgeRun> trace_horizontal_edge(PixelView& v, std::uint32_t y, std::uint32_t x);

struct EdgeBox {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const EdgeBox&) const = default;
};
std::optional<EdgeBox> detect_edge_box(PixelView& v, std::uint32_t cx, std::uint32_t cy);

}  // namespace lv::snapshot
