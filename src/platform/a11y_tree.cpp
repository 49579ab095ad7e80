#include "platform/a11y_tree.h"

#include <algorithm>
#include <utility>

namespace lv::platform {
namespace {

// A child is followed when its extents hold the point, or when it reports none: GTK's
// notebook pages answer -1, -1, -1, -1, and what they hold may still lie under the point.
bool followed(A11yNode& child, std::int32_t x, std::int32_t y) {
  auto r = child.extents();
  return !r || (!r->empty() && r->contains(x, y)) || child.holds_elsewhere();
}

// The columns that scroll inside `area`: the widest element seen under the point that lies
// within the area's columns, leaves at least 60 of them out, and runs on at least 60 rows
// below the area's bottom (it is longer than the view: it scrolls).
PixelRect cut_to_scrolling_content(const PixelRect& area, const std::vector<PixelRect>& seen) {
  const PixelRect* best = nullptr;
  for (const auto& s : seen) {
    const std::int64_t l = s.left, r = s.right, al = area.left, ar = area.right;
    if (l < al - 2 || r > ar + 2 || s.top >= area.bottom) continue;
    if (std::int64_t(s.bottom) < std::int64_t(area.bottom) + 60) continue;
    if (l - al < 60 && ar - r < 60) continue;
    if (!best || s.width() > best->width()) best = &s;
  }
  if (!best) return area;
  PixelRect out = area;
  out.left = std::max(area.left, best->left);
  out.right = std::min(area.right, best->right);
  return out;
}

// The toolkit's hit-test chain below the root: each level's child at the point, `levels` at
// most. `stop` is asked before each.
template <class Stop, class Visit>
void walk_hit_chain(A11yNode& root, std::int32_t x, std::int32_t y, int levels, Stop stop, Visit visit) {
  std::unique_ptr<A11yNode> node = root.child_at_point(x, y);
  for (int depth = 1; node && depth <= levels && !stop(); ++depth) {
    visit(*node);
    node = node->child_at_point(x, y);
  }
}

// Depth first from the root (one node's children in reverse order), into every child that is
// followed; nodes deeper than `max_depth` are visited but not expanded. `stop` is asked
// before each node, which is then left unvisited, and before each child is asked for.
template <class Stop, class Visit>
void walk_tree(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y, int max_depth, int max_children,
               Stop stop, Visit visit) {
  std::vector<std::pair<std::unique_ptr<A11yNode>, int>> pending;
  pending.emplace_back(std::move(root), 0);
  while (!pending.empty()) {
    auto [node, depth] = std::move(pending.back());
    pending.pop_back();
    if (stop()) break;
    visit(*node);
    if (depth > max_depth) continue;
    int n = std::min(node->child_count(), max_children);
    // Each child is a question to the program: a node of many stops at the deadline too.
    for (int i = 0; i < n && !stop(); ++i) {
      auto c = node->child(i);
      if (!c) break;
      if (followed(*c, x, y)) pending.emplace_back(std::move(c), depth + 1);
    }
  }
}

}  // namespace

std::optional<PixelRect> find_scroll_area(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y,
                                          std::chrono::steady_clock::time_point deadline,
                                          const TreeSearchLimits& limits) {
  if (!root) return std::nullopt;
  std::optional<PixelRect> best;
  bool best_vertical = false;
  int examined = 0;
  std::vector<PixelRect> seen;
  auto consider = [&](A11yNode& node) {
    ++examined;
    auto r = node.extents();
    if (r && !r->empty() && r->contains(x, y)) seen.push_back(*r);
    if (r && !r->empty() && r->contains(x, y) && node.scrollable_role()) {
      bool vertical = node.scrolls_vertically();
      bool better = !best || (vertical && !best_vertical) ||
                    (vertical == best_vertical && r->width() * r->height() < best->width() * best->height());
      if (better) {
        best = r;
        best_vertical = vertical;
      }
    }
  };
  auto out_of_time = [&] { return examined >= limits.budget || std::chrono::steady_clock::now() >= deadline; };

  // The hit-test chain first (one question a level, where large trees answer slowly); only
  // when nothing on it scrolls is the tree searched.
  walk_hit_chain(*root, x, y, limits.max_depth + 1, out_of_time, consider);
  if (!best) walk_tree(std::move(root), x, y, limits.max_depth, limits.max_children, out_of_time, consider);
  if (best) best = cut_to_scrolling_content(*best, seen);
  return best;
}

std::vector<PixelRect> find_element_rects(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y,
                                          std::chrono::steady_clock::time_point deadline,
                                          const TreeSearchLimits& limits) {
  std::vector<PixelRect> out;
  if (!root) return out;
  int examined = 0;
  auto keep = [&](A11yNode& node) {
    ++examined;
    auto r = node.extents();
    if (r && r->width() >= 8 && r->height() >= 8 && r->contains(x, y) &&
        std::find(out.begin(), out.end(), *r) == out.end())
      out.push_back(*r);
  };
  auto out_of_time = [&] { return examined >= limits.budget || std::chrono::steady_clock::now() >= deadline; };
  walk_hit_chain(*root, x, y, limits.max_depth + 1, out_of_time, keep);
  walk_tree(std::move(root), x, y, limits.max_depth, limits.max_children, out_of_time, keep);
  return out;
}

}  // namespace lv::platform
