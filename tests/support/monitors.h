#pragma once
// A monitor of the virtual screen in one expression, for display fakes.
#include <cstdint>

#include "platform/display.h"

namespace lv::test {

inline platform::Monitor monitor(int x, int y, unsigned width, unsigned height,
                                 double scale = 1.0) {
  platform::Monitor m;
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = height;
  m.scale = scale;
  return m;
}

}  // namespace lv::test
