#pragma once
// Placement arithmetic of windows on monitors (physical pixels of the virtual screen).
#include <cstdint>
#include <optional>

namespace lv::runtime {

struct WorkArea {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WorkArea&) const = default;
};

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Top-left that centres a window in the work area; division truncates toward zero, so a
// window larger than the area starts left of or above it. No overflow for any input.
Point center_in_work_area(std::int32_t width, std::int32_t height, const WorkArea& area);

// a − b and a + b clamped to the 32-bit range (never wrapping).
std::int32_t saturating_sub(std::int32_t a, std::int32_t b);
std::int32_t saturating_add(std::int32_t a, std::int32_t b);

// The work area shrunk by `margin` on every side; never wraps and never goes negative in size.
WorkArea shrink(const WorkArea& area, std::int32_t margin);

// Where a new window goes (physical pixels): `width` x `height` is the inner size asked for,
// already clamped to its limits. With an overflow margin, a window that does not fit in the
// work area minus the margin is cut to that limit (its height loses exactly the excess); with
// `center`, the corner centres the (cut) window in the work area. Without either, the window
// keeps its size and `positioned` is false.
struct Placement {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool positioned = false;
  bool operator==(const Placement&) const = default;
};
struct MarginSize {
  std::uint32_t width = 0, height = 0;
};
Placement place_in_work_area(std::uint32_t width, std::uint32_t height, bool center,
                             const std::optional<MarginSize>& overflow_margin,
                             const WorkArea& work_area);

// A logical length in physical pixels at `scale`: rounded half away from zero, saturated to
// 0..4294967295 (a scale that is not a positive normal number counts as 1).
std::uint32_t to_physical(double logical, double scale);

// A window's DPI on X11: the desktop's declared resolution (Xft.dpi, the dots per inch of one
// device pixel; 96 when it is unset, not finite or not positive), or 96 × the window's integer
// scale (1 when unknown) where that is more, rounded.
std::uint32_t window_dpi_from(int scale, double font_dpi);

// The sizing-frame thickness at a DPI, in physical pixels: 4 at 96 DPI, scaled in proportion
// and rounded half up (the system's frame metric), at least 1.
std::int32_t frame_thickness_for_dpi(std::uint32_t dpi);

}  // namespace lv::runtime
