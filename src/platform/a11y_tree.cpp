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
// most. `stop` is asked before each. Answers the nodes visited, from the top.
template <class Stop, class Visit>
std::vector<std::unique_ptr<A11yNode>> walk_hit_chain(A11yNode& root, std::int32_t x, std::int32_t y, int levels,
                                                      Stop stop, Visit visit) {
  std::vector<std::unique_ptr<A11yNode>> chain;
  std::unique_ptr<A11yNode> node = root.child_at_point(x, y);
  for (int depth = 1; node && depth <= levels && !stop(); ++depth) {
    visit(*node);
    auto next = node->child_at_point(x, y);
    chain.push_back(std::move(node));
    node = std::move(next);
  }
  return chain;
}

// The elements above the deepest of the chain that the chain did not visit, up to the root:
// a toolkit whose hit test answers the deepest element under the point at once (Gecko) has
// the area that scrolls, and the content in it, among them. `levels` at most.
template <class Stop, class Visit>
void climb_from(const std::vector<std::unique_ptr<A11yNode>>& chain, A11yNode& root, int levels, Stop stop,
                Visit visit) {
  if (chain.empty()) return;
  auto node = chain.back()->parent();
  for (int n = 0; node && n < levels && !stop(); ++n) {
    if (node->same(root)) return;
    for (const auto& c : chain)
      if (node->same(*c)) return;
    visit(*node);
    node = node->parent();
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
  auto chain = walk_hit_chain(*root, x, y, limits.max_depth + 1, out_of_time, consider);
  climb_from(chain, *root, limits.max_depth + 1, out_of_time, consider);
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

std::vector<PixelRect> find_popup_rects(std::unique_ptr<A11yNode> root, const PixelRect& popup, bool window_relative,
                                        std::chrono::steady_clock::time_point deadline,
                                        const TreeSearchLimits& limits) {
  std::vector<PixelRect> out;
  if (!root || popup.empty()) return out;
  struct Offset {
    std::int64_t dx = 0, dy = 0;
  };
  struct Pending {
    std::shared_ptr<A11yNode> node;
    int depth;
    std::optional<Offset> at;  // where its extents go on screen; none: not placed yet
    bool inside = false;       // part of a menu or of the popup's own element
  };
  auto moved = [](const PixelRect& r, const Offset& o) {
    auto c = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    return PixelRect{c(r.left + o.dx), c(r.top + o.dy), c(r.right + o.dx), c(r.bottom + o.dy)};
  };
  auto within = [&](const PixelRect& r) {
    return std::int64_t(r.left) >= std::int64_t(popup.left) - 3 && std::int64_t(r.top) >= std::int64_t(popup.top) - 3 &&
           std::int64_t(r.right) <= std::int64_t(popup.right) + 3 && std::int64_t(r.bottom) <= std::int64_t(popup.bottom) + 3;
  };
  // Meets it or touches it (a menu bar ends where its menu begins).
  auto meets = [&](const PixelRect& r) {
    constexpr std::int64_t m = 4;
    return std::int64_t(r.left) < popup.right + m && popup.left - m < std::int64_t(r.right) &&
           std::int64_t(r.top) < popup.bottom + m && popup.top - m < std::int64_t(r.bottom);
  };
  std::shared_ptr<A11yNode> top(std::move(root));
  int examined = 0;
  // The first pass goes through menus, elements without extents and the first levels of the
  // program's windows (where a menu bar sits) alone; the second, when that found nothing,
  // through all that meets or touches the popup.
  for (int pass = 0; pass < 2 && out.empty(); ++pass) {
    std::vector<Pending> pending;
    pending.push_back({top, 0, window_relative ? std::nullopt : std::optional<Offset>(Offset{})});
    while (!pending.empty()) {
      if (examined >= limits.budget || std::chrono::steady_clock::now() >= deadline) return out;
      Pending p = std::move(pending.back());
      pending.pop_back();
      ++examined;
      auto r = p.node->extents();
      const bool sized = r && !r->empty();
      auto near = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= 2; };
      const bool popup_sized = sized && near(r->width(), popup.width()) && near(r->height(), popup.height());
      if (!p.at && popup_sized) {
        p.at = Offset{std::int64_t(popup.left) - r->left, std::int64_t(popup.top) - r->top};
        p.inside = true;
      }
      std::optional<PixelRect> placed;
      if (p.at && sized) placed = moved(*r, *p.at);
      const bool menu = p.node->menu_role();
      // What lies in the window beneath the popup is not the popup's: an element counts when
      // a menu holds it (or it is one), or it is the popup's own element or within it.
      if (menu || (popup_sized && placed && near(placed->left, popup.left) && near(placed->top, popup.top)))
        p.inside = true;
      if (p.inside && placed && placed->width() >= 8 && placed->height() >= 8 && within(*placed) &&
          std::find(out.begin(), out.end(), *placed) == out.end())
        out.push_back(*placed);
      if (p.depth > limits.max_depth) continue;
      bool into = !sized || p.depth <= 3 || menu;
      if (!into && placed) into = pass == 0 ? within(*placed) : meets(*placed);
      if (!into && !p.at) into = true;  // not placed yet: the popup's own element is further down
      if (!into) continue;
      const int n = std::min(p.node->child_count(), limits.max_children);
      for (int i = n - 1; i >= 0; --i)
        if (auto c = p.node->child(i))
          pending.push_back({std::shared_ptr<A11yNode>(std::move(c)), p.depth + 1, p.at, p.inside});
    }
  }
  return out;
}

}  // namespace lv::platform
