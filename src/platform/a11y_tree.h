#pragma once
// The search for the scrollable area under a point in one window's accessibility tree, over
// a small node interface (AT-SPI2 on Linux, a fake tree in tests). Depth first from the
// window's node, following the children whose extents hold the point and looking through
// those that report none.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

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
  // Its child at the point, as the toolkit's own hit test answers (none: no such child, or
  // no hit test).
  virtual std::unique_ptr<A11yNode> child_at_point(std::int32_t x, std::int32_t y) {
    (void)x, (void)y;
    return nullptr;
  }
};

struct ScrollSearchLimits {
  int budget = 400;       // nodes examined at most
  int max_depth = 31;     // nodes deeper than this are examined but not expanded
  int max_children = 65;  // children looked at per node
};

// The best scrollable area holding (x, y): a vertically scrolling one before any other, then
// the smallest, then the first examined. The toolkit's hit-test chain from the root is asked
// first (one question a level, where large trees answer slowly); only when nothing on it
// scrolls is the tree searched. Stops at `deadline`.
std::optional<PixelRect> find_scroll_area(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y,
                                          std::chrono::steady_clock::time_point deadline,
                                          const ScrollSearchLimits& limits = {});

}  // namespace lv::platform
