/*
 * Finds an embedded asset by binary search over the path-sorted list, after cutting the URL at its
 * first "?" or "#"; the match must be exact.
 */
#include "assets/assets.h"

#include <algorithm>

namespace lv::assets {

const Asset* find(std::string_view url_path) {
  auto cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  const auto& t = all();
  auto it = std::lower_bound(t.begin(), t.end(), url_path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == t.end() || it->path != url_path) return nullptr;
  return &*it;
}

}  // namespace lv::assets
