#pragma once
// The library's road to the desktop trash (the platform trash).
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace lv::archive {

// Moves one file to the trash. A path that names a folder or a
// device is refused ("path not allowed: not a regular file"): library entries are files.
Status trash_path(const std::filesystem::path& path);
// Moves every existing file of the list (folders and devices are skipped and logged); a
// per-file failure is logged and the loop goes on. Callers check the file system afterwards.
Status trash_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace lv::archive
