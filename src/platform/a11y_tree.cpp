#include "platform/a11y_tree.h"

#include <utility>
#include <vector>

namespace lv::platform {

std::optional<PixelRect> find_scroll_area(std::unique_ptr<A11yNode> root, std::int32_t x, std::int32_t y,
                                          std::chrono::steady_clock::time_point deadline,
                                          const ScrollSearchLimits& limits) {
  if (!root) return std::nullopt;
  std::optional<PixelRect> best;
  bool best_vertical = false;
  int examined = 0;
  auto consider = [&](A11yNode& node) {
    auto r = node.extents();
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

  // The hit-test chain: the root, then each level's child at the point.
  {
    std::unique_ptr<A11yNode> node = root->child_at_point(x, y);
    for (int depth = 1; node && depth <= limits.max_depth + 1 && !out_of_time(); ++depth) {
      ++examined;
      consider(*node);
      node = node->child_at_point(x, y);
    }
    if (best) return best;
  }

  std::vector<std::pair<std::unique_ptr<A11yNode>, int>> pending;
  pending.emplace_back(std::move(root), 0);
  while (!pending.empty()) {
    auto [node, depth] = std::move(pending.back());
    pending.pop_back();
    if (out_of_time()) break;
    ++examined;
    consider(*node);
    if (depth > limits.max_depth) continue;
    int n = std::min(node->child_count(), limits.max_children);
    for (int i = 0; i < n; ++i) {
      auto c = node->child(i);
      if (!c) break;
      // A child without extents (GTK's notebook pages answer -1, -1, -1, -1) is looked
      // through: what it holds may still lie under the point.
      auto cr = c->extents();
      if (!cr || (!cr->empty() && cr->contains(x, y))) pending.emplace_back(std::move(c), depth + 1);
    }
  }
  return best;
}

}  // namespace lv::platform
