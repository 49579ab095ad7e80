#pragma once
// A picture in which no place looks like another nearby: the pattern window shows it, and a
// capture of any part of it tells exactly which part it is.
#include <array>
#include <cstdint>

namespace lv::test {

inline std::array<std::uint8_t, 3> pattern_at(int x, int y) {
  return {static_cast<std::uint8_t>(x * 5 + y), static_cast<std::uint8_t>(y * 7 + x / 3),
          static_cast<std::uint8_t>(x ^ (y * 3))};
}

}  // namespace lv::test
