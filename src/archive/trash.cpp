#include "archive/trash.h"

#include <sys/stat.h>

#include "archive/db.h"
#include "archive/desktop.h"
#include "core/log.h"
#include "output/trash.h"

namespace lv::archive {

namespace {

// A library entry is one file: a row that names a folder (the library folder itself, say)
// never takes that folder to the trash.
bool names_a_folder_or_device(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

constexpr const char* kNotAFile = "path not allowed: not a regular file";

}  // namespace

Status trash_path(const std::filesystem::path& path) {
  if (names_a_folder_or_device(path)) return err(kNotAFile);
  try {
    return lv::output::recycle_path(*library_context().platform.desktop.trash, path.string());
  } catch (const std::exception& e) {
    return err(std::string("PerformOperations: ") + e.what());
  }
}

Status trash_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> list;
  list.reserve(paths.size());
  for (const auto& p : paths) {
    if (names_a_folder_or_device(p)) {
      lv::log::target(kLogTarget).warn("[archive] 휴지통 이동 건너뜀 {}: {}", p.string(), kNotAFile);
      continue;
    }
    list.push_back(p.string());
  }
  try {
    return lv::output::recycle_paths(*library_context().platform.desktop.trash, list);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace lv::archive
