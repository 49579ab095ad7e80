#pragma once
// The searches of one window's accessibility tree under a point (the scrollable area, and
// every element there), over a small node interface (AT-SPI2 on Linux, a fake tree in
// tests). Depth first from the window's node, following the children whose extents hold the
// point and looking through those that report none.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/window_list.h"

namespace lv::platform {

class A11yNode {
 public:
  virtual ~A11yNode() = default;
  // None when the node has no extents (unreadable, or a negative size).
  virtual std::optional<PixelRect> extents() = 0;
  virtual int child_count() = 0;
  virtual std::unique_ptr<A11yNode> child(int index) = 0;
  // Whether the node's role scrolls (scroll pane, viewport, document, list, table, tree
  // table, multi-line text).
  virtual bool scrollable_role() = 0;
  // Whether it has a vertical scroll bar child with a range.
  virtual bool scrolls_vertically() = 0;
  // Whether its extents are not those of what it holds: a notebook's page tab is the tab's
  // label, its child the page. Asked only of a node whose extents miss the point.
  virtual bool holds_elsewhere() { return false; }
  // Whether it is a menu bar, a menu or a menu item (of any kind).
  virtual bool menu_role() { return false; }
  // Its parent within the same program (none: the program's root, or not known).
  virtual std::unique_ptr<A11yNode> parent() { return nullptr; }
  // Whether it is the same element as `other` (false: not known).
  virtual bool same(A11yNode& other) {
    (void)other;
    return false;
  }
  // Its child at the point, as the toolkit's own hit test answers (none: no such child, or
  // no hit test).
  virtual std::unique_ptr<A11yNode> child_at_point(std::int32_t x, std::int32_t y) {
    (void)x, (void)y;
    return nullptr;
  }
};

struct TreeSearchLimits {
  int budget;        // nodes examined at most
  int max_depth;     // nodes deeper than this are examined but not expanded
  int max_children;  // children looked at per node
};
inline constexpr TreeSearchLimits kScrollSearchLimits{400, 31, 65};
inline constexpr TreeSearchLimits kElementSearchLimits{1200, 47, 201};

// The best scrollable area holding (x, y): a vertically scrolling one before any other, then
// the smallest, then the first examined. The toolkit's hit-test chain from the root is asked
// first (one question a level, where large trees answer slowly), and where it answers the
// deepest element at once (Gecko) the elements above that one are climbed back up; only when
// nothing on them scrolls is the tree searched. Where an element under the point inside the area runs on
// below it (the content that scrolls) and leaves a side of the area out (a page's fixed
// side panel), the area is cut to that element's columns. Stops at `deadline`.
std::optional<PixelRect> find_scroll_area(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y,
                                          std::chrono::steady_clock::time_point deadline,
                                          const TreeSearchLimits& limits = kScrollSearchLimits);

// The rectangles of the elements that hold (x, y), each at least 8 x 8 and listed once, in
// the order found: first along the toolkit's hit-test chain (one question a level, the
// deepest elements soonest), then through every child whose extents hold the point. The hit
// test names one child a level, so siblings that also hold the point (an overlay's overlaid
// children) are found only by the second walk. Stops at `deadline`.
std::vector<PixelRect> find_element_rects(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y,
                                          std::chrono::steady_clock::time_point deadline,
                                          const TreeSearchLimits& limits = kElementSearchLimits);

// The rectangles of the elements of a menu or popover that lay at `popup` on screen when
// the screen froze, each lying within the popup, at least 8 x 8 and listed once, in the order
// found: a menu's elements and the popup's own element (the one at its place, or of its
// size where extents are window-relative) with what it holds; never the elements of the
// window beneath the popup. The program may have closed the menu since, and a menu's elements sit under the
// menu bar item or button that opened it, away from the popup: the whole program's tree is
// searched from `root`, first through the first levels of its windows, menus and elements
// without extents alone, then (when that found nothing) through everything that meets or
// touches the popup. With
// `window_relative` (GTK 4, whose popover answers extents from where it opened) the popup's
// own element is the one of its size, and what it holds is placed on screen from it. Stops at
// `deadline`.
std::vector<PixelRect> find_popup_rects(std::unique_ptr<A11yNode> root, const PixelRect& popup, bool window_relative,
                                        std::chrono::steady_clock::time_point deadline,
                                        const TreeSearchLimits& limits = kElementSearchLimits);

}  // namespace lv::platform
