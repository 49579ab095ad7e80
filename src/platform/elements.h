#pragma once
// User-interface elements of another program's window under a point. Linux: AT-SPI2 on the
// accessibility bus, a search of the tree under the point bounded by a time budget. When no
// accessibility bus can be reached the finder says so once (available() false) and answers
// nothing. Calls come from one worker thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/window_list.h"

namespace lv::platform {

struct ElementTarget {
  WindowId window = 0;
  std::uint32_t pid = 0;  // the window's process; 0 when unknown
  PixelRect frame;        // the window's frame on screen
  // A menu or popover (a window no window manager places) that was on screen when the
  // screen froze: its elements are looked for in the whole program, within the frame.
  bool popup = false;
};

class ElementFinder {
 public:
  virtual ~ElementFinder() = default;
  // Connects on first use; false when accessibility is not available at all.
  virtual bool available() = 0;
  // Bounding rectangles of the window's elements that contain the point (physical screen
  // pixels), in the order found. Stops when `budget` is spent.
  virtual std::vector<PixelRect> elements_at(const ElementTarget& target, std::int32_t x,
                                             std::int32_t y, std::chrono::milliseconds budget) = 0;
  // All the elements of the popup `target` (a menu or popover on screen), searched now,
  // not taken from an earlier answer: asked when the screen freezes, while the program still
  // shows the menu (a closed menu's elements may be gone from its tree). Stops when `budget`
  // is spent.
  virtual std::vector<PixelRect> popup_elements(const ElementTarget& target, std::chrono::milliseconds budget) {
    return elements_at(target, 0, 0, budget);
  }
  // The scrollable area under the point; none where not supported.
  virtual std::optional<PixelRect> scroll_area(const ElementTarget&, std::int32_t, std::int32_t,
                                               std::chrono::milliseconds) {
    return std::nullopt;
  }
};

}  // namespace lv::platform
