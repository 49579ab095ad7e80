#include "archive/trash.h"

#include "output/trash.h"

namespace lv::archive {

std::optional<std::string> trash_path(const std::filesystem::path& path) {
  try {
    return lv::output::recycle_path(path.string());
  } catch (const std::exception& e) {
    return std::string("PerformOperations: ") + e.what();
  }
}

std::optional<std::string> trash_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> list;
  list.reserve(paths.size());
  for (const auto& p : paths) list.push_back(p.string());
  try {
    return lv::output::recycle_paths(list);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace lv::archive
