#pragma once
// A logical region as physical pixels and its cut out of an RGBA buffer: arithmetic over
// outside numbers and bytes only, so the fuzz target checks it without the snapshot area.
#include <cstdint>
#include <span>

#include "core/pixel_buffer.h"

namespace lv::snapshot {

// The physical rectangle of a logical region: clamped into the snapshot, never empty.
struct PhysicalRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PhysicalRegion&) const = default;
};
PhysicalRegion physical_region(std::uint32_t snap_w, std::uint32_t snap_h, double scale, double x,
                               double y, double w, double h);

// The w x h rectangle at (x, y) of an RGBA buffer with rows of `row_width` pixels. Rows or
// columns outside the buffer come out as zero bytes; nothing is read past its end.
PixelBytes crop_rgba(std::span<const std::uint8_t> rgba, std::uint32_t row_width, std::uint32_t x,
                     std::uint32_t y, std::uint32_t w, std::uint32_t h);

}  // namespace lv::snapshot
